import { describe, expect, it } from "vitest";
import { leerArchivoMigracion } from "./archivoMigracion";
import { listaDesdeArchivos } from "./listaMigraciones";
import { revisarLista } from "./migrar";

describe("leerArchivoMigracion", () => {
  it.each<[string, string, string[], string[]]>([
    [
      "a header, then statements split by blank lines, each trimmed and without one trailing semicolon",
      `-- what this migration does
-- and why

-- up

CREATE TABLE a (
  id INTEGER
);

  CREATE INDEX a_id ON a (id)  ;;

-- down

DROP TABLE a;
`,
      ["CREATE TABLE a (\n  id INTEGER\n)", "CREATE INDEX a_id ON a (id)  ;"],
      ["DROP TABLE a"],
    ],
    [
      "several whitespace-only lines separate like one blank line",
      "-- up\nUPDATE a SET x = 1\n   \n\t\n\nUPDATE a SET y = 2\n-- down\n",
      ["UPDATE a SET x = 1", "UPDATE a SET y = 2"],
      [],
    ],
    [
      "a trigger body keeps its inner semicolons; a chunk of comment lines only is dropped, a comment inside a statement stays",
      `-- up
-- the trigger refuses a second live row
  -- (indented comment)

CREATE TRIGGER t BEFORE INSERT ON a
BEGIN
  -- why it refuses
  SELECT RAISE(ABORT, 'uno; solo');
END;

-- down
-- nothing to undo
`,
      ["CREATE TRIGGER t BEFORE INSERT ON a\nBEGIN\n  -- why it refuses\n  SELECT RAISE(ABORT, 'uno; solo');\nEND"],
      [],
    ],
    [
      "an empty up section and a down section with data statements",
      "-- up\n-- down\nUPDATE a SET cli = 'claude'\n\nDELETE FROM b\n",
      [],
      ["UPDATE a SET cli = 'claude'", "DELETE FROM b"],
    ],
    [
      "only lines that are exactly the markers start sections",
      "-- up\nSELECT '-- down'\n--  down\n-- downgrade\n -- down\n\n-- down\n",
      ["SELECT '-- down'\n--  down\n-- downgrade\n -- down"],
      [],
    ],
  ])("%s", (_caso, texto, up, down) => {
    expect(leerArchivoMigracion(texto)).toEqual({ up, down });
  });

  it.each<[string, string, { up?: string[]; down?: string[] }]>([
    ["no up marker: no section at all", "-- down\nDROP TABLE a\n", {}],
    ["no down marker: no down section", "-- up\nCREATE TABLE a (id)\n", { up: ["CREATE TABLE a (id)"] }],
    ["a down marker before the up marker: part of the header", "-- down\nX\n-- up\nY\n", { up: ["Y"] }],
    [
      "a repeated marker: a line of its section",
      "-- up\nA\n-- up\n\n-- down\nB\n-- down\n",
      { up: ["A\n-- up"], down: ["B\n-- down"] },
    ],
    ["a marker with a trailing blank: not a marker", "-- up \n-- down\n", {}],
    ["CRLF line ends: not markers", "-- up\r\nSELECT 1\r\n-- down\r\n", {}],
  ])("reads a file with %s", (_caso, texto, esperado) => {
    expect(leerArchivoMigracion(texto)).toEqual(esperado);
  });
});

describe("the list built from files", () => {
  const bitacora = "-- up\nCREATE TABLE dulvo_schema_migrations (id)\n-- down\nDROP TABLE dulvo_schema_migrations\n";

  it("orders the files by name and takes each id from the name", () => {
    const lista = listaDesdeArchivos({ "./m/002_dos.sql": "-- up\n-- down\n", "./m/001_bitacora.sql": bitacora });
    expect(lista.map((m) => [m.id, m.name])).toEqual([
      [1, "001_bitacora"],
      [2, "002_dos"],
    ]);
    expect(revisarLista(lista)).toBeNull();
  });

  it.each([
    [
      "a file without its down section",
      { "./m/002_dos.sql": "-- up\nSELECT 1\n" },
      "la migración 002_dos no define up/down explícitos",
    ],
    [
      "a file without any section",
      { "./m/002_dos.sql": "SELECT 1\n" },
      "la migración 002_dos no define up/down explícitos",
    ],
    ["a name without a number", { "./m/dos.sql": "-- up\n-- down\n" }, "migración en posición 1: id no entero (dos)"],
  ])("is refused by the runner's checks for %s", (_caso, otros, texto) => {
    expect(revisarLista(listaDesdeArchivos({ "./m/001_bitacora.sql": bitacora, ...otros }))?.message).toBe(texto);
  });
});
