// The "/" suggestions of one composer: the list is read again each time a token starts, so a shortcut saved in
// the dialog a moment ago is offered; a failed read keeps the list the owner already saw.

import { useEffect, useState, type KeyboardEvent } from "react";

import type { Atajo, PuertoAtajos } from "../../datos/atajos";
import { sugerenciasDe, tokenBarra } from "./sugerencias";

export interface SugerenciasAtajos {
  /** The rows on show; empty while the list is hidden. */
  readonly filas: readonly Atajo[];
  readonly resaltado: number;
  /** Takes a key of the box first; true when the list used it. */
  teclear(e: KeyboardEvent): boolean;
  elegir(indice: number): void;
  /** Closes the list for exactly the current text: one more character shows it again. */
  cerrar(): void;
}

export function useSugerenciasAtajos(
  puerto: Pick<PuertoAtajos, "listar"> | null,
  texto: string,
  cursor: number | null,
  alElegir: (a: Atajo) => void,
): SugerenciasAtajos {
  const token = tokenBarra(texto, cursor);
  const hayToken = token !== null;
  const [lista, setLista] = useState<readonly Atajo[]>([]);
  const [cerradoPara, setCerradoPara] = useState<string | null>(null);
  const [marca, setMarca] = useState({ consulta: "", indice: 0 });

  useEffect(() => {
    if (!hayToken || !puerto) return;
    let vigente = true;
    puerto.listar().then(
      (l) => {
        if (vigente) setLista(l);
      },
      () => undefined,
    );
    return () => {
      vigente = false;
    };
  }, [hayToken, puerto]);

  const coincidencias = token && puerto ? sugerenciasDe(lista, token.consulta) : [];
  const filas = coincidencias.length > 0 && cerradoPara !== texto ? coincidencias : [];
  // A new query puts the highlight back on the first row.
  const resaltado = token && marca.consulta === token.consulta && marca.indice < filas.length ? marca.indice : 0;

  const elegir = (indice: number) => {
    const a = filas[indice];
    if (a) alElegir(a);
  };

  return {
    filas,
    resaltado,
    elegir,
    cerrar: () => setCerradoPara(texto),
    teclear: (e) => {
      if (filas.length === 0 || (e.nativeEvent as { isComposing?: boolean }).isComposing) return false;
      const mover = (paso: number) =>
        setMarca({ consulta: token?.consulta ?? "", indice: (resaltado + paso + filas.length) % filas.length });
      switch (e.key) {
        case "ArrowDown":
          mover(1);
          return true;
        case "ArrowUp":
          mover(-1);
          return true;
        case "Enter":
        case "Tab":
          elegir(resaltado);
          return true;
        case "Escape":
          setCerradoPara(texto);
          return true;
        default:
          return false;
      }
    },
  };
}
