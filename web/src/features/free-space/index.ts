// Free up space: the dialog the sidebar's meter and the settings dialog open.
export { FreeUpSpaceDialog } from './FreeUpSpaceDialog';
