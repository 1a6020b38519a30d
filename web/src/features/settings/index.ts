// The settings dialog, its update control and the usage figures it shares with the sidebar.
export { SettingsDialog, THEME_CHOICES } from './SettingsDialog';
export { useUpdateControl, updateButtonText, type UpdateControl } from './updateControl';
export * from './usage';
