import { describe, expect, it } from 'vitest';
import { installFakeNative, rejectWith } from '../../tests/fakeNative';
import * as plugins from './plugins';

describe('plugin commands', () => {
  const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    [
      'openDialog for files',
      () => plugins.openDialog({ directory: false, multiple: true }),
      'plugin:dialog|open',
      { options: { directory: false, multiple: true } },
    ],
    [
      'openDialog for folders',
      () => plugins.openDialog({ directory: true, multiple: true, title: 'Choose folders' }),
      'plugin:dialog|open',
      { options: { directory: true, multiple: true, title: 'Choose folders' } },
    ],
    ['saveDialog', () => plugins.saveDialog({ defaultPath: 'report.pdf' }), 'plugin:dialog|save', { options: { defaultPath: 'report.pdf' } }],
    [
      'messageDialog',
      () => plugins.messageDialog('Delete?', { title: 'Delete', kind: 'warning', buttons: 'YesNo' }),
      'plugin:dialog|message',
      { message: 'Delete?', title: 'Delete', kind: 'warning', buttons: 'YesNo' },
    ],
    ['notification permission', () => plugins.notificationPermissionGranted(), 'plugin:notification|is_permission_granted', {}],
    ['notify without a body', () => plugins.postNotification('Done'), 'plugin:notification|notify', { options: { title: 'Done' } }],
    ['autostartEnabled', () => plugins.autostartEnabled(), 'plugin:autostart|is_enabled', {}],
    ['enableAutostart', () => plugins.enableAutostart(), 'plugin:autostart|enable', {}],
    ['disableAutostart', () => plugins.disableAutostart(), 'plugin:autostart|disable', {}],
    ['restartApp', () => plugins.restartApp(), 'plugin:process|restart', {}],
    ['getAppVersion', () => plugins.getAppVersion(), 'plugin:app|version', {}],
    ['minimizeWindow', () => plugins.minimizeWindow(), 'plugin:window|minimize', {}],
    ['toggleMaximizeWindow', () => plugins.toggleMaximizeWindow(), 'plugin:window|toggle_maximize', {}],
    ['closeWindow', () => plugins.closeWindow(), 'plugin:window|close', {}],
    ['startDragging', () => plugins.startDragging(), 'plugin:window|start_dragging', {}],
    ['setWebviewZoom', () => plugins.setWebviewZoom(1.3), 'plugin:webview|set_webview_zoom', { value: 1.3 }],
  ];

  it.each(cases)('%s', async (_name, call, cmd, args) => {
    const native = installFakeNative();
    await call();
    expect(native.calls).toEqual([{ cmd, args }]);
  });
});

describe('confirmDialog', () => {
  it.each([
    [true, true],
    [false, false],
    ['Yes', false],
    [rejectWith('no dialog'), false],
  ])('answer %j confirms: %s', async (answer, confirmed) => {
    const native = installFakeNative({ 'plugin:dialog|message': answer });
    await expect(plugins.confirmDialog('Move 2 items to the Trash?', 'Delete')).resolves.toBe(confirmed);
    expect(native.calls[0]?.args).toEqual({
      message: 'Move 2 items to the Trash?',
      title: 'Delete',
      kind: 'warning',
      buttons: 'YesNo',
    });
  });
});
