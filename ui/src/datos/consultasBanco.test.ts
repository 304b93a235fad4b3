// The inbox benchmark (bench/bandeja_bench.cpp) times the statements this layer sends, read from
// bench/bandeja_consultas.json; this check keeps that file equal to what the layer builds today.
// TL_ACTUALIZAR_CONSULTAS=1 rewrites it.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import { consultaBusqueda, consultasPagina, FILTRO_VACIO, palabrasDeBusqueda } from "./conversacionesLista";

const ARCHIVO = join(__dirname, "..", "..", "..", "bench", "bandeja_consultas.json");

it("the benchmark's statements are the ones the list and the search send", () => {
  const pagina = consultasPagina(FILTRO_VACIO, { limite: 50, cursor: null });
  const busqueda = consultaBusqueda(
    palabrasDeBusqueda("envío pedido"),
    { agenteIds: null, canalIds: null, tagIds: null, soloSinRespuesta: false },
    null,
    50,
  );
  const texto = JSON.stringify({ pagina: [pagina.filas, pagina.contadores], busqueda }, null, 2) + "\n";
  if (process.env["TL_ACTUALIZAR_CONSULTAS"] === "1") writeFileSync(ARCHIVO, texto);
  expect(readFileSync(ARCHIVO, "utf8")).toBe(texto);
});
