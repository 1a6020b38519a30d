// "Hide from Memories" on a folder: its id joins the hidden folders of the memories settings.
import { errorText } from '../../api/client';
import { getMemoriesSettings, saveMemoriesSettings } from '../../api/library';

export interface HideSteps {
  get: typeof getMemoriesSettings;
  save: typeof saveMemoriesSettings;
  notice(text: string): void;
}

export async function hideFolderFromMemories(
  folderId: string,
  folderName: string,
  steps: HideSteps = { get: getMemoriesSettings, save: saveMemoriesSettings, notice: () => undefined },
): Promise<void> {
  try {
    const settings = await steps.get();
    const ids = Array.isArray(settings?.excludedFolderIds) ? settings.excludedFolderIds : [];
    if (ids.includes(folderId)) {
      steps.notice(`“${folderName}” is already hidden from Memories.`);
      return;
    }
    await steps.save({ excludedFolderIds: [...ids, folderId] });
    steps.notice(`“${folderName}” is now hidden from Memories.`);
  } catch (err) {
    steps.notice(errorText(err, 'Could not update Memories settings.'));
  }
}
