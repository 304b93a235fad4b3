// The content hash that rows keep beside a stored file.

/** The lowercase hex SHA-256 of `bytes`. */
export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const resumen = new Uint8Array(await globalThis.crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>));
  return Array.from(resumen, (b) => b.toString(16).padStart(2, "0")).join("");
}
