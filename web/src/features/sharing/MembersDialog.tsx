// "People with access": invite people to one folder as viewers or editors, change their role, resend
// or cancel invites, remove access, and turn the folder's public link on and off.
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../../api/client';
import type { FolderMember, ShareLink, UserRecord } from '../../api/records';
import {
  addMember,
  cancelInvite,
  changeMemberRole,
  listMembers,
  removeMember,
  shareFolder,
  unshareFolder,
} from '../../api/sharing';
import { LinkIcon, TrashIcon } from '../../kit/icons';
import { LoadFailed } from '../../kit/LoadFailed';
import { Modal } from '../../kit/Modal';
import { useLoaded } from '../../hooks/useLoaded';
import { useMounted } from '../../hooks/useLatestOnly';
import { useCopiedFeedback } from './ShareDialog';
import { invitedNotice, inviteAddresses, shareLinkUrl } from './rules';

export interface MembersFolder {
  id: string;
  name: string;
  shared?: boolean;
}

export interface MembersDialogProps {
  folder: MembersFolder;
  user: UserRecord | null;
  onClose: () => void;
  onChanged: () => void;
  onNotice: (text: string) => void;
}

const ROLES = [
  { value: 'VIEWER', label: 'Viewer' },
  { value: 'EDITOR', label: 'Editor' },
];

function initial(text: string | null | undefined): string {
  return (text ?? '').charAt(0).toUpperCase();
}

/** Members without an account id are invites, whether or not the service marks them pending. */
function isInvite(member: FolderMember): boolean {
  return member.pending || !member.accountId;
}

export function MembersDialog({ folder, user, onClose, onChanged, onNotice }: MembersDialogProps) {
  // The people list; one that could not be loaded is said in its place, with Try again.
  const people = useLoaded(() => listMembers(folder.id), folder.id, 'Could not load people.');
  const members: FolderMember[] = Array.isArray(people.data) ? people.data : [];
  const [inviteText, setInviteText] = useState('');
  const [inviteRole, setInviteRole] = useState('VIEWER');
  const [inviting, setInviting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [linkOn, setLinkOn] = useState(Boolean(folder.shared));
  const [link, setLink] = useState<ShareLink | null>(null);
  const [linkBusy, setLinkBusy] = useState(false);
  const [copied, copy] = useCopiedFeedback();
  const mounted = useMounted();
  // Enter in the field must not start a second run while one runs.
  const inviteRun = useRef(false);

  useEffect(() => {
    if (folder.shared) {
      shareFolder(folder.id).then(
        (reply) => {
          if (mounted()) setLink(reply);
        },
        () => undefined, // the box still says "Anyone with the link"
      );
    }
    // The link is read once, at opening; its own buttons change it afterwards.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const createLink = async () => {
    setLinkBusy(true);
    setError(null);
    try {
      const reply = await shareFolder(folder.id, { expiresInDays: 0 });
      onNotice('Link created. Anyone with it can view.');
      onChanged();
      if (!mounted()) return;
      setLink(reply);
      setLinkOn(true);
    } catch (err) {
      if (mounted()) setError(errorText(err, 'Could not create the link.'));
    } finally {
      if (mounted()) setLinkBusy(false);
    }
  };

  const turnOff = async () => {
    setLinkBusy(true);
    setError(null);
    try {
      await unshareFolder(folder.id);
      onNotice('Link turned off.');
      onChanged();
      if (!mounted()) return;
      setLinkOn(false);
      setLink(null);
    } catch (err) {
      if (mounted()) setError(errorText(err, 'Could not turn off the link.'));
    } finally {
      if (mounted()) setLinkBusy(false);
    }
  };

  const invite = async () => {
    const addresses = inviteAddresses(inviteText);
    if (addresses.length === 0 || inviteRun.current) return;
    inviteRun.current = true;
    setInviting(true);
    setError(null);
    try {
      for (const email of addresses) await addMember(folder.id, email, inviteRole);
      if (mounted()) setInviteText('');
      onNotice(invitedNotice(addresses));
    } catch (err) {
      if (mounted()) setError(errorText(err, 'Could not invite that person.'));
    } finally {
      inviteRun.current = false;
      if (mounted()) {
        setInviting(false);
        people.reload();
      }
    }
  };

  const changeRole = async (member: FolderMember, role: string) => {
    if (!member.accountId) return;
    try {
      await changeMemberRole(folder.id, member.accountId, role);
    } catch (err) {
      if (mounted()) setError(errorText(err, 'Could not update the role.'));
      return;
    }
    if (mounted()) people.reload();
  };

  const resend = async (member: FolderMember) => {
    setError(null);
    try {
      await addMember(folder.id, member.email, member.role === 'EDITOR' ? 'EDITOR' : 'VIEWER');
    } catch (err) {
      if (mounted()) setError(errorText(err, 'Could not resend the invite.'));
      return;
    }
    onNotice(`Invite resent to ${member.email}.`);
    if (mounted()) people.reload();
  };

  const remove = async (member: FolderMember) => {
    const invite = isInvite(member);
    try {
      if (invite) await cancelInvite(folder.id, member.id);
      else await removeMember(folder.id, member.accountId as string);
    } catch (err) {
      if (mounted()) setError(errorText(err, 'Could not update access.'));
      return;
    }
    onNotice(invite ? 'Invite cancelled.' : 'Access removed.');
    if (mounted()) people.reload();
  };

  const others = members.filter((m) => m.role !== 'OWNER');
  const url = shareLinkUrl(link);

  return (
    <Modal label="People with access" onClose={onClose} className="wide">
      <h2>People with access</h2>
      <p className="sub">Invite people to “{folder.name}”. Viewers can open; editors can also change it.</p>
      {error && (
        <div className="form-err" role="alert">
          {error}
        </div>
      )}
      <div className="sec-label">General access</div>
      <div className="linkbox">
        <span className="linkbox-ic bk-ic">
          <LinkIcon />
        </span>
        <div className="linkbox-tx">
          <b>{linkOn ? 'Anyone with the link' : 'Restricted'}</b>
          <span>{linkOn ? 'can view' : 'Only people you invite can open'}</span>
        </div>
        {linkOn ? (
          <>
            <button type="button" className="btn ghost sm" disabled={url === ''} onClick={() => void copy(url)}>
              {copied ? 'Copied' : 'Copy link'}
            </button>
            <button type="button" className="linkbtn danger-text" disabled={linkBusy} onClick={() => void turnOff()}>
              Turn off
            </button>
          </>
        ) : (
          <button type="button" className="btn sm" disabled={linkBusy} onClick={() => void createLink()}>
            Create link
          </button>
        )}
      </div>
      <div className="field invite-field">
        <label htmlFor="invite-emails">Invite by email</label>
        <div className="invite-row">
          <input
            id="invite-emails"
            type="email"
            // The dialog opens for inviting: the field takes the focus.
            autoFocus
            value={inviteText}
            placeholder="name@example.com, …"
            onChange={(event) => setInviteText(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') {
                event.preventDefault();
                void invite();
              }
            }}
          />
          <select
            className="select"
            aria-label="Role"
            value={inviteRole}
            onChange={(event) => setInviteRole(event.target.value)}
          >
            {ROLES.map((r) => (
              <option key={r.value} value={r.value}>
                {r.label}
              </option>
            ))}
          </select>
          <button
            type="button"
            className="btn"
            disabled={inviting || inviteText.trim() === ''}
            onClick={() => void invite()}
          >
            Invite
          </button>
        </div>
        <div className="hint">Add several at once: separate emails with a comma.</div>
      </div>
      <div className="sec-label">People with access</div>
      <div className="memberlist">
        {user && (
          <div className="memberrow">
            <span className="avatar sm">{initial(user.name || user.email)}</span>
            <div className="minfo">
              <div className="mname">You</div>
              <div className="memail">{user.email}</div>
            </div>
            <span className="hint">Owner</span>
          </div>
        )}
        {people.error !== null ? (
          <LoadFailed text={people.error} onRetry={people.reload} busy={people.loading} look="compact" />
        ) : people.data === null ? (
          <div className="loading">Loading…</div>
        ) : others.length === 0 ? (
          <div className="empty">No one else has access yet. Invite people above to collaborate.</div>
        ) : (
          others.map((member) => (
            <div className="memberrow" key={member.id}>
              <span className={member.pending ? 'avatar sm pend' : 'avatar sm'}>
                {initial(member.name || member.email)}
              </span>
              <div className="minfo">
                <div className="mname">
                  {member.name || member.email}
                  {member.pending && <span className="pill">Pending</span>}
                </div>
                <div className="memail">{member.email}</div>
              </div>
              {!member.pending && member.accountId ? (
                <select
                  className="select"
                  aria-label={`Role of ${member.email}`}
                  value={member.role}
                  onChange={(event) => void changeRole(member, event.target.value)}
                >
                  {ROLES.map((r) => (
                    <option key={r.value} value={r.value}>
                      {r.label}
                    </option>
                  ))}
                </select>
              ) : (
                <button type="button" className="btn ghost sm resend" onClick={() => void resend(member)}>
                  Resend
                </button>
              )}
              <button
                type="button"
                className="iact danger"
                title={isInvite(member) ? 'Cancel invite' : 'Remove'}
                aria-label={isInvite(member) ? `Cancel invite of ${member.email}` : `Remove ${member.email}`}
                onClick={() => void remove(member)}
              >
                <TrashIcon />
              </button>
            </div>
          ))
        )}
      </div>
      <div className="modal-actions">
        <span className="foot-note">Invited people get an email with the link.</span>
        <div className="grow" />
        <button type="button" className="btn ghost" onClick={onClose}>
          Done
        </button>
      </div>
    </Modal>
  );
}
