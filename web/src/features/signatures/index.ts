// Signatures: a PDF sent to signers from its menu, and the page that follows the requests.
import type { Screen } from '../../app/screen';
import { isPdf } from '../../kit/fileKind';
import { SEND_FOR_SIGNATURE_DIALOG, SendForSignatureDialog } from './SendForSignatureDialog';
import { SignaturesPage } from './SignaturesPage';

export const screen: Screen = {
  id: 'signatures',
  routes: { signatures: { component: SignaturesPage } },
  dialogs: { [SEND_FOR_SIGNATURE_DIALOG]: SendForSignatureDialog },
  itemActions: {
    'send-for-signature': (target, mw) => {
      if (target.kind === 'file' && isPdf(target.file))
        mw.openDialog(SEND_FOR_SIGNATURE_DIALOG, { fileId: target.file.id, fileName: target.file.name });
    },
  },
};
