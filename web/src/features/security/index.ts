// Account security and contact: pieces the settings dialog shows and the dialogs it opens.
export { TwoFactorSettings, RecoveryCodesCard } from './TwoFactorSettings';
export { EmailInSettings } from './EmailInSettings';
export { DeleteAccountDialog } from './DeleteAccountDialog';
export { FeedbackDialog } from './FeedbackDialog';
