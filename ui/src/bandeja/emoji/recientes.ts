// The most recently chosen emojis, newest first, kept in the browser's storage.

export const CLAVE_RECIENTES = "dulvo.emojis.recientes";
export const TOPE_RECIENTES = 24;

export interface AlmacenRecientes {
  leer(): string[];
  guardar(lista: readonly string[]): void;
}

export function almacenLocal(
  almacen: Pick<Storage, "getItem" | "setItem"> | null = globalThis.localStorage ?? null,
): AlmacenRecientes {
  return {
    leer() {
      try {
        const v: unknown = JSON.parse(almacen?.getItem(CLAVE_RECIENTES) ?? "[]");
        return Array.isArray(v) ? v.filter((e): e is string => typeof e === "string").slice(0, TOPE_RECIENTES) : [];
      } catch {
        return [];
      }
    },
    guardar(lista) {
      try {
        almacen?.setItem(CLAVE_RECIENTES, JSON.stringify(lista));
      } catch {
        // a full or refused storage only loses the recents
      }
    },
  };
}

/** The list with `emoji` moved to the front. */
export function conReciente(lista: readonly string[], emoji: string): string[] {
  return [emoji, ...lista.filter((e) => e !== emoji)].slice(0, TOPE_RECIENTES);
}
