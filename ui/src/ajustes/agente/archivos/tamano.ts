// The size label of a sendable file. It always uses a "." decimal: the same label the agent's file list shows
// everywhere, whatever the interface's language.

const KIB = 1024;
const MIB = 1_048_576;

export function etiquetaTamano(bytes: number): string {
  if (bytes < MIB) return `${Math.max(1, Math.round(bytes / KIB))} KB`;
  return `${(bytes / MIB).toFixed(1)} MB`;
}
