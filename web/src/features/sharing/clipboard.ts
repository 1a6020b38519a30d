// Writing a text to the web view's clipboard; answers whether the write went through.
export async function copyText(text: string): Promise<boolean> {
  if (text === '') return false;
  try {
    if (typeof navigator === 'undefined' || !navigator.clipboard) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}
