// Writing a text to the web view's clipboard; answers whether the write went through. An empty text
// is never written.
import { writeClipboard } from '../../kit/ClipboardButton';

export async function copyText(text: string): Promise<boolean> {
  if (text === '') return false;
  return writeClipboard(text);
}
