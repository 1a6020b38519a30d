// A main-window context for action tests: records toasts, reloads and cleared selections, and answers
// name prompts from a queue.
import type { ActionContext, NameRequest } from '../src/features/file-ops/context';
import { confirmDialog } from '../src/native/plugins';

export interface RecordingContext extends ActionContext {
  notices: string[];
  reloads: number;
  cleared: number;
  prompts: NameRequest[];
  /** Answers of the next name prompts, in order (null: cancelled). */
  names: (string | null)[];
}

export function recordingContext(route = 'files', currentFolderId: string | null = null): RecordingContext {
  const ctx: RecordingContext = {
    route,
    currentFolderId,
    notices: [],
    reloads: 0,
    cleared: 0,
    prompts: [],
    names: [],
    showNotice: (text) => ctx.notices.push(text),
    loadView: () => {
      ctx.reloads += 1;
    },
    clearSelection: () => {
      ctx.cleared += 1;
    },
    confirm: confirmDialog,
    askName: async (request) => {
      ctx.prompts.push(request);
      return ctx.names.length > 0 ? (ctx.names.shift() ?? null) : null;
    },
  };
  return ctx;
}
