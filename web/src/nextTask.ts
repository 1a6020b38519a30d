// Ends the current task of the page's thread and goes on in a new one, so that the web view may paint
// in between: a long step (the parse of a folder listing of 100,000 items) and the work that follows
// it (cleaning, arranging, drawing) then never fall into one frame. A message port is used, not a
// timer: a timer waits far longer while the window is hidden.
export function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}
