// The maker's cloud inbox as the interface reaches it: its origin and the client key that identifies this program
// to it. The native side reads the key from this file's text, so its definition stays one plain line with single
// quotes.

import { ORIGENES } from "./origenes";

export const K7_NUBE_URL = ORIGENES.bandeja;
// prettier-ignore
export const VORPEL_API_KEY = '5c1e9a7b3d2f40e8a6b9c0d1e2f3a4b5';
