import type { PairingInfo } from "../records";

/** Where this client reaches the scoring server and with which token. */
export interface Connection {
  /** The API origin without a trailing slash. */
  base: string;
  token: string;
  /** The pairing links, known on the desktop only. */
  bootstrap: PairingInfo | null;
}
