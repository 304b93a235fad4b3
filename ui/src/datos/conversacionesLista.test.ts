import { describe, expect, it } from "vitest";
import { contadorDePestana, enPestana, palabrasDeBusqueda, type FilaLista, type Pestana } from "./conversacionesLista";
import { patronContiene } from "./sql";

const fila = (cambios: Partial<FilaLista>): FilaLista =>
  ({ archivedAt: null, automatic: false, enEspera: false, ...cambios }) as FilaLista;

describe("tabs on the client", () => {
  const archivada = fila({ archivedAt: "2026-01-01T00:00:00.000Z" });
  const automatica = fila({ automatic: true, enEspera: true });
  const esperando = fila({ enEspera: true });
  it.each<[Pestana, FilaLista, boolean, boolean]>([
    ["archivadas", archivada, false, true],
    ["todas", archivada, false, false],
    ["todas", archivada, true, true],
    ["asignadas", archivada, true, false],
    ["asignadas", automatica, false, false],
    ["asignadas", esperando, false, true],
    ["en_espera", automatica, false, false],
    ["en_espera", esperando, false, true],
    ["en_espera", fila({}), false, false],
    ["todas", automatica, false, true],
  ])("%s", (pestana, f, conArchivadas, dentro) => {
    expect(enPestana(pestana, f, conArchivadas)).toBe(dentro);
  });

  it("takes todas for an unknown tab", () => {
    const c = { todas: 1, asignadas: 2, enEspera: 3, archivadas: 4 };
    expect(["todas", "asignadas", "en_espera", "archivadas", "otra"].map((p) => contadorDePestana(c, p))).toEqual([
      1, 2, 3, 4, 1,
    ]);
  });
});

describe("search text", () => {
  it("escapes the LIKE wildcards and the escape itself", () => {
    expect(patronContiene("50%_a\\b")).toBe("%50\\%\\_a\\\\b%");
  });

  it("splits words once each and drops those that normalise to nothing", () => {
    expect(palabrasDeBusqueda("  café  con\tcafé \u0301 ")).toEqual(["café", "con"]);
  });
});
