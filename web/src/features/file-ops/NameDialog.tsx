// The one-line name dialog of New folder, Rename and Compress, in the window's dialog slot.
import { PromptDialog } from '../../kit/PromptDialog';
import type { NameDialogProps } from './mainWindow';

export function NameDialog({ props, onClose }: { props: unknown; onClose: () => void }) {
  const { request, resolve } = props as NameDialogProps;
  return (
    <PromptDialog
      request={{
        ...request,
        onConfirm: (name) => {
          resolve(name);
          onClose();
        },
      }}
      onClose={() => {
        resolve(null);
        onClose();
      }}
    />
  );
}
