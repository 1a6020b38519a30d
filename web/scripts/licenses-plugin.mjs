// Vite plugin: the module "virtual:kwd-licenses" whose only export is the licence notices text.
// The page imports it dynamically, so it becomes an asset of its own, loaded on demand.
import { buildNotices } from './licenses.mjs';

const ID = 'virtual:kwd-licenses';
const RESOLVED = '\0' + ID;

export function licensesPlugin() {
  return {
    name: 'kwd-licenses',
    resolveId(id) {
      return id === ID ? RESOLVED : null;
    },
    load(id) {
      if (id !== RESOLVED) return null;
      return `export default ${JSON.stringify(buildNotices())};\n`;
    },
  };
}
