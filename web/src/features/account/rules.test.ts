// The sign-in rules: field validity, the remembered e-mail, the web pages, the code boxes' editing
// and the proof key.
import { describe, expect, it } from 'vitest';
import { backspaceAt, pasteCode, typeInto } from './codeEditing';
import { accountPageUrl, isValidEmail, isValidPassword, rememberEmail, rememberedEmail } from './fields';
import { base64Url, challengeFor, makeProofKey } from './proofKey';

describe('sign-in fields', () => {
  it.each([
    ['a@b.c', true],
    ['  a@b.c  ', true],
    ['name a@b.c trailing', true],
    ['', false],
    ['a@b', false],
    ['@b.c', false],
    ['a@.c', false],
    ['a b@c.d', true],
  ])('e-mail %j is valid: %s', (email, valid) => {
    expect(isValidEmail(email)).toBe(valid);
  });

  it.each([
    ['abcd', true],
    ['    ', true],
    ['abc', false],
    ['', false],
  ])('password %j is valid: %s', (password, valid) => {
    expect(isValidPassword(password)).toBe(valid);
  });

  it('remembers the trimmed e-mail and forgets it when unticked', () => {
    expect(rememberedEmail()).toBeNull();
    rememberEmail(true, '  ann@x.example ');
    expect(rememberedEmail()).toBe('ann@x.example');
    rememberEmail(false, 'ann@x.example');
    expect(rememberedEmail()).toBeNull();
    window.localStorage.setItem('kx:si:email', '');
    expect(rememberedEmail()).toBeNull();
  });

  it('opens the reset and sign-up pages bare or with the trimmed, encoded e-mail', () => {
    expect(accountPageUrl('/reset-password', '   ', 'https://w.example')).toBe('https://w.example/reset-password');
    expect(accountPageUrl('/signup', ' not an email+x ', 'https://w.example')).toBe(
      'https://w.example/signup?email=not%20an%20email%2Bx',
    );
  });
});

describe('code boxes', () => {
  it.each([
    // value, box, typed text, new value, focus
    ['', 0, '1', '1', 1],
    ['12', 5, '3', '123', 5],
    ['1234', 1, '9', '1934', 2],
    ['123456', 5, '7', '123457', 5],
    ['12', 2, '3a4', '1234', 4],
    ['12', 2, '34567', '123456', 5],
  ])('typing into %j at box %i the text %j gives %j, focus %i', (value, box, typed, next, focus) => {
    expect(typeInto(value, box, typed)).toEqual({ value: next, focus });
  });

  it('ignores a keystroke without digits', () => {
    expect(typeInto('12', 2, 'x')).toBeNull();
  });

  it.each([
    // value, box, new value, focus
    ['1234', 4, '123', 3],
    ['1234', 1, '1', 1],
    ['1234', 0, '', 0],
  ])('Backspace in %j at box %i gives %j, focus %i', (value, box, next, focus) => {
    expect(backspaceAt(value, box)).toEqual({ value: next, focus });
  });

  it('Backspace in an empty first box does nothing', () => {
    expect(backspaceAt('', 0)).toBeNull();
  });

  it('a paste takes the first six digits, wherever it lands', () => {
    expect(pasteCode('123 456')).toEqual({ value: '123456', focus: 5 });
    expect(pasteCode('code: 12-34')).toEqual({ value: '1234', focus: 4 });
    expect(pasteCode('12345678')).toEqual({ value: '123456', focus: 5 });
    expect(pasteCode('no digits')).toBeNull();
  });
});

describe('proof key', () => {
  it('matches the S256 example of RFC 7636', async () => {
    const verifierBytes = new Uint8Array([
      116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186, 22, 212, 37, 77, 105, 214, 191, 240,
      91, 88, 5, 88, 83, 132, 141, 121,
    ]);
    const verifier = base64Url(verifierBytes);
    expect(verifier).toBe('dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk');
    await expect(challengeFor(verifier)).resolves.toBe('E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM');
  });

  it('makes fresh values of the right lengths for each attempt', async () => {
    const first = await makeProofKey();
    const second = await makeProofKey();
    expect(first.verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(first.challenge).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(first.state).toMatch(/^[A-Za-z0-9_-]{22}$/);
    expect(first.challenge).toBe(await challengeFor(first.verifier));
    expect(second.verifier).not.toBe(first.verifier);
    expect(second.state).not.toBe(first.state);
  });
});
