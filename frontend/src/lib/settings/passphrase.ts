// The rules of the passphrase dialog. Sealing accepts an empty passphrase
// (the file is then written unsealed); opening a sealed file needs one.

export type PassphraseMode = 'seal' | 'unseal';

export const kMinPassphraseLength = 6;

/** The reason the entry cannot be submitted, or null when it can. */
export function passphraseProblem(mode: PassphraseMode, passphrase: string, confirmation?: string): string | null {
  const emptyAllowed = mode === 'seal';
  if (!(emptyAllowed && passphrase === '') && passphrase.length < kMinPassphraseLength) {
    return `Use at least ${kMinPassphraseLength} characters`;
  }
  if (confirmation !== undefined && confirmation !== passphrase) return 'Passphrases do not match';
  return null;
}
