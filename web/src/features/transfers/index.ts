// The transfers dock, drawn for the window's whole life.
import type { Screen } from '../../app/screen';
import { Transfers } from './Transfers';

export const screen: Screen = {
  id: 'transfers',
  overlays: [Transfers],
};
