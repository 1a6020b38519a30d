import { useState } from 'react';
import { FileIcon } from './icons';
import { safeServiceUrl } from './links';

/** A file's picture in grid tiles and the details rail; the plain file icon once the picture fails. */
export function FileThumb({ file }: { file: { thumbUrl?: string | null } }) {
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const url = safeServiceUrl(file.thumbUrl);
  if (url && url !== failedUrl) {
    return (
      <div className="gt-ic file thumb">
        <img
          src={url}
          alt=""
          loading="lazy"
          style={{ width: '100%', height: '100%', objectFit: 'cover', borderRadius: 6 }}
          onError={() => setFailedUrl(url)}
        />
      </div>
    );
  }
  return (
    <div className="gt-ic file">
      <FileIcon />
    </div>
  );
}
