// Writes that a later measurement must see: a context typed a moment ago is saved in the background, and the
// first-steps check waits for it before counting.

export interface EscriturasPendientes {
  /** Keeps `promesa` until it settles and returns it. */
  registrar<T>(promesa: Promise<T>): Promise<T>;
  /** Settles once no registered write is pending, also those registered while waiting. Never fails. */
  esperar(): Promise<void>;
}

export function crearEscriturasPendientes(): EscriturasPendientes {
  const pendientes = new Set<Promise<unknown>>();
  return {
    registrar(promesa) {
      const seguida = promesa.then(
        () => undefined,
        () => undefined,
      );
      pendientes.add(seguida);
      void seguida.then(() => pendientes.delete(seguida));
      return promesa;
    },
    async esperar() {
      while (pendientes.size > 0) await Promise.all([...pendientes]);
    },
  };
}
