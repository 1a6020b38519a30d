// Shell and plugin commands that the page sends. Every one goes through invokeCommand, so it reaches
// the shell as postMessage({cmd, args}) and is checked against the permission table there.
//
//   command                                   args sent by the page                          answer read
//   plugin:dialog|open                        {options:{directory, multiple, title?,          string | string[] | null
//                                               defaultPath?, filters?:[{name,extensions}]}}
//   plugin:dialog|save                        {options:{defaultPath?, title?, filters?}}      string | null
//   plugin:dialog|message                     {message, title?, kind?: "info"|"warning"|      boolean (true = Yes/Ok)
//                                               "error", buttons?: "YesNo"|"Ok"}
//   plugin:notification|is_permission_granted {}                                             boolean
//   plugin:notification|request_permission    {}                                             "granted" | "denied" |
//                                                                                              "default" | boolean
//   plugin:notification|notify                {options:{title, body?}}                       null
//   plugin:autostart|is_enabled               {}                                             boolean
//   plugin:autostart|enable                   {}                                             null
//   plugin:autostart|disable                  {}                                             null
//   plugin:updater|check                      {}                                             null | {version,
//                                                                                              currentVersion, date?, body?}
//   plugin:updater|download_and_install       {}   progress: event "kwd://updater-progress"   null when installed
//                                                  {event:"Started",data:{contentLength}} /
//                                                  {event:"Progress",data:{chunkLength}} / {event:"Finished"}
//   plugin:process|restart                    {}                                             (the program restarts)
//   plugin:app|version                        {}                                             string
//   plugin:window|minimize                    {}                                             null
//   plugin:window|toggle_maximize             {}                                             null
//   plugin:window|close                       {}                                             null (the shell hides)
//   plugin:window|start_dragging              {}                                             null
//   plugin:webview|set_webview_zoom           {value: number}                                null
import { invokeCommand } from './bridge';

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory: boolean;
  multiple: boolean;
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

export interface SaveDialogOptions {
  defaultPath?: string;
  title?: string;
  filters?: FileFilter[];
}

export interface MessageDialogOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  buttons?: 'YesNo' | 'Ok';
}

/** An update that the updater found. */
export interface AvailableUpdate {
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
}

export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invokeCommand('plugin:dialog|open', { options });
}

export function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  return invokeCommand('plugin:dialog|save', { options });
}

export function messageDialog(message: string, options: MessageDialogOptions = {}): Promise<boolean> {
  return invokeCommand('plugin:dialog|message', { message, ...options });
}

/** The native warning dialog with Yes and No that destructive actions ask first; false on any failure. */
export async function confirmDialog(message: string, title: string): Promise<boolean> {
  try {
    return (await messageDialog(message, { title, kind: 'warning', buttons: 'YesNo' })) === true;
  } catch {
    return false;
  }
}

export function notificationPermissionGranted(): Promise<boolean> {
  return invokeCommand('plugin:notification|is_permission_granted');
}

export function requestNotificationPermission(): Promise<unknown> {
  return invokeCommand('plugin:notification|request_permission');
}

export function postNotification(title: string, body?: string): Promise<null> {
  const options: { title: string; body?: string } = { title };
  if (body !== undefined) options.body = body;
  return invokeCommand('plugin:notification|notify', { options });
}

export function autostartEnabled(): Promise<boolean> {
  return invokeCommand('plugin:autostart|is_enabled');
}

export function enableAutostart(): Promise<null> {
  return invokeCommand('plugin:autostart|enable');
}

export function disableAutostart(): Promise<null> {
  return invokeCommand('plugin:autostart|disable');
}

export function updaterCheck(): Promise<AvailableUpdate | null> {
  return invokeCommand('plugin:updater|check');
}

export function updaterDownloadAndInstall(): Promise<null> {
  return invokeCommand('plugin:updater|download_and_install');
}

export function restartApp(): Promise<null> {
  return invokeCommand('plugin:process|restart');
}

export function getAppVersion(): Promise<string> {
  return invokeCommand('plugin:app|version');
}

export function minimizeWindow(): Promise<null> {
  return invokeCommand('plugin:window|minimize');
}

export function toggleMaximizeWindow(): Promise<null> {
  return invokeCommand('plugin:window|toggle_maximize');
}

export function closeWindow(): Promise<null> {
  return invokeCommand('plugin:window|close');
}

export function startDragging(): Promise<null> {
  return invokeCommand('plugin:window|start_dragging');
}

export function setWebviewZoom(value: number): Promise<null> {
  return invokeCommand('plugin:webview|set_webview_zoom', { value });
}

/**
 * Posts one system notification. Uses the web view's own permission when it is already decided, else
 * asks the plugin, and asks the user only when not granted. Never fails; nothing is reported.
 */
export async function notifyUser(title: string, body: string): Promise<void> {
  try {
    let granted: boolean;
    const webPermission = typeof Notification === 'undefined' ? 'default' : Notification.permission;
    if (webPermission !== 'default') granted = webPermission === 'granted';
    else granted = (await notificationPermissionGranted()) === true;
    if (!granted) {
      const answer = await requestNotificationPermission();
      if (answer !== 'granted' && answer !== true) return;
    }
    await postNotification(title, body);
  } catch {
    // Notifications are a courtesy: a refusal or a failure changes nothing.
  }
}
