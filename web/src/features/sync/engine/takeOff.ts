// Taking files off this computer: files that left the selection (an edit goes up first) and files
// deleted in the account (an edit stays, as a file of its own). What leaves goes to the Trash.
import { storeNodesNow } from './record';
import { changedHere } from './renumbering';
import type { Run } from './runState';
import { sendUp } from './sendUp';

export async function removeUnselected(run: Run): Promise<void> {
  // Taking a record out while going through them is safe; a copy sent up meanwhile comes last.
  for (const [path, node] of run.nodes.entries()) {
    if (run.slice.due()) await run.slice.giveWay();
    run.check();
    if (node.remoteId === '') continue;
    const entry = run.feed.upserts.get(node.remoteId);
    if (!entry || run.selected(entry) || run.unseen(path)) continue;
    const local = run.local.get(path);
    if (local) {
      let copy: string | undefined;
      if (await changedHere(run, node, local)) {
        // The edit goes up first, never over an account version this computer did not have: that
        // one stays in the account beside it as a file of its own.
        const sent = await sendUp(run, path, node, local, true);
        if (!sent.sent) {
          // The change of selection is applied again next run, whatever the feed position.
          run.feedFailures += 1;
          run.park(entry);
          continue;
        }
        copy = sent.copy;
      }
      try {
        await run.ports.local.trash(local.absPath);
      } catch {
        run.fail(path);
        run.park(entry);
        continue;
      }
      run.local.delete(path);
      run.removed += 1;
      if (copy !== undefined) await takeOffCopy(run, copy);
    }
    run.nodes.delete(path);
  }
  if (run.removed > 0) await storeNodesNow(run);
}

/** A cloud copy already sent up as a file of its own leaves this computer with the file it belongs to. */
async function takeOffCopy(run: Run, copy: string): Promise<void> {
  try {
    await run.ports.local.trash(run.abs(copy));
    run.nodes.delete(copy);
  } catch {
    // It stays, recorded: a later run takes it off like any file outside the selection.
  }
}

export async function applyAccountDeletes(run: Run): Promise<void> {
  for (const [id, entry] of run.feed.deletes) {
    if (run.slice.due()) await run.slice.giveWay();
    run.check();
    const path = run.nodes.pathOf(id);
    if (path === undefined) continue;
    if (run.unseen(path)) {
      run.park(entry);
      continue;
    }
    const node = run.nodes.get(path);
    const local = run.local.get(path);
    if (node && local) {
      if (await changedHere(run, node, local)) {
        // Edited here since it was synced: the edit stays, as a file of its own.
        run.nodes.delete(path);
        run.keptEdits += 1;
        continue;
      }
      try {
        await run.ports.local.trash(local.absPath);
      } catch {
        run.fail(path);
        run.park(entry);
        continue;
      }
      run.local.delete(path);
    }
    run.nodes.delete(path);
  }
  await storeNodesNow(run);
}
