// The on-demand drive's card, for platforms that offer a drive letter.
import { useState } from 'react';
import { formatBytes } from '../../kit/format';
import { DriveIcon } from '../../kit/icons';

export interface OnDemandDriveCardProps {
  letter: string | null;
  freeLetters: string[];
  cacheSize: number;
  onMount: (letter: string) => void;
  onUnmount: () => void;
  onFreeUpSpace: () => void;
}

export function OnDemandDriveCard({ letter, freeLetters, cacheSize, onMount, onUnmount, onFreeUpSpace }: OnDemandDriveCardProps) {
  const [picked, setPicked] = useState('');

  return (
    <>
      <div className="sync-sec">
        <div className="sync-sec-t">
          Browse your whole Drive <span className="sync-beta">beta</span>
        </div>
        <div className="sync-sec-s">
          See everything in File Explorer. Each file downloads only when you open it, so it never fills up your PC.
        </div>
      </div>
      <div className="bk-card">
        <div className="bk-ic">
          <DriveIcon />
        </div>
        {letter !== null ? (
          <>
            <div className="bk-info">
              <div className="bk-name">On at {letter}:</div>
              <div className="bk-meta">
                {cacheSize > 0 ? `Using ${formatBytes(cacheSize)} on this computer for opened files.` : 'Files download the moment you open them.'}
              </div>
            </div>
            <div className="bk-acts sync-acts">
              {cacheSize > 0 && (
                <button type="button" className="btn ghost sm" title="Removes downloaded copies. Files you kept offline stay." onClick={onFreeUpSpace}>
                  Free up space
                </button>
              )}
              <button type="button" className="btn ghost sm" title="Removes the drive from File Explorer." onClick={onUnmount}>
                Turn off {letter}:
              </button>
            </div>
          </>
        ) : (
          <>
            <div className="bk-info">
              <div className="bk-name">Not turned on</div>
              <div className="bk-meta">Pick a drive letter to add it to File Explorer.</div>
            </div>
            <div className="bk-acts sync-acts">
              <label className="sync-letter">
                <span>Drive letter</span>
                <select className="letter-sel" value={picked} onChange={(event) => setPicked(event.target.value)}>
                  <option value="">Choose…</option>
                  {freeLetters.map((free) => (
                    <option key={free} value={free}>
                      {free}:
                    </option>
                  ))}
                </select>
              </label>
              <button type="button" className="btn sm" disabled={picked === ''} onClick={() => onMount(picked)}>
                Turn on
              </button>
            </div>
          </>
        )}
      </div>
    </>
  );
}
