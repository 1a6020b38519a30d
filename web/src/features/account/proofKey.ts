// The proof key of a browser sign-in (S256): verifier, challenge and state, in base64url form.

export function base64Url(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function randomBase64Url(byteCount: number): string {
  const bytes = new Uint8Array(byteCount);
  crypto.getRandomValues(bytes);
  return base64Url(bytes);
}

/** base64url of the SHA-256 digest of the verifier's text. */
export async function challengeFor(verifier: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
  return base64Url(new Uint8Array(digest));
}

export interface ProofKey {
  verifier: string;
  challenge: string;
  state: string;
}

/** Fresh values for one attempt; none is stored. */
export async function makeProofKey(): Promise<ProofKey> {
  const verifier = randomBase64Url(32);
  const challenge = await challengeFor(verifier);
  return { verifier, challenge, state: randomBase64Url(16) };
}
