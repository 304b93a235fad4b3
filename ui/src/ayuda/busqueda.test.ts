import { describe, expect, it } from "vitest";

import { buscar, candidatos, extracto, puntuar } from "./busqueda";
import { es } from "./contenido/es";

const LINUX = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const MAC = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15";

describe("the help search", () => {
  it.each([
    { caso: "title starts with it", q: "whats", titulo: "WhatsApp dejó", cuerpo: "", puntos: 140 },
    { caso: "title contains it", q: "app", titulo: "WhatsApp dejó", cuerpo: "", puntos: 40 },
    { caso: "body contains it", q: "codigo", titulo: "Otro", cuerpo: "Escaneá el código", puntos: 10 },
    { caso: "title start and body", q: "doc", titulo: "Documento", cuerpo: "un doc", puntos: 150 },
    { caso: "accents and case on either side", q: "  CÓDIGO ", titulo: "codigo nuevo", cuerpo: "", puntos: 140 },
    { caso: "nowhere", q: "correo", titulo: "WhatsApp", cuerpo: "teléfono", puntos: 0 },
  ])("scores $puntos when the $caso", ({ q, titulo, cuerpo, puntos }) => {
    expect(puntuar(q, titulo, cuerpo)).toBe(puntos);
  });

  const LARGO = "a".repeat(50) + " objetivo " + "b".repeat(200);
  it.each([
    { caso: "an occurrence near the start", q: "inicio", cuerpo: "El inicio y lo demás", sale: "El inicio y lo demás" },
    {
      caso: "an occurrence in the middle of a long body",
      q: "objetivo",
      cuerpo: LARGO,
      sale: "…" + LARGO.slice(51 - 30, 51 + 110) + "…",
    },
    { caso: "no occurrence in a long body", q: "zzz", cuerpo: LARGO, sale: LARGO.slice(0, 110) + "…" },
    { caso: "no occurrence in a short body", q: "zzz", cuerpo: "  corto  ", sale: "corto" },
    {
      caso: "an accented occurrence, kept as written",
      q: "cancion",
      cuerpo: "x".repeat(40) + " la Canción sigue",
      sale: "…" + "x".repeat(26) + " la Canción sigue",
    },
  ])("cuts the excerpt at $caso", ({ q, cuerpo, sale }) => {
    expect(extracto(q, cuerpo)).toBe(sale);
  });

  it("shows nothing for a one-letter query", () => {
    expect(buscar(candidatos(es, LINUX), " w ", "es")).toEqual([]);
  });

  it("lists the entries whose title starts with WhatsApp first, then those that only mention it", () => {
    const r = buscar(candidatos(es, LINUX), "whatsapp", "es");
    const primeros = r.filter((x) => x.puntos >= 140);
    expect(primeros.map((x) => x.id)).toContain("whatsapp-desconectado");
    expect(r.slice(0, primeros.length)).toEqual(primeros);
    expect(r.findIndex((x) => x.puntos < 140)).toBeGreaterThanOrEqual(primeros.length);
    expect(r.some((x) => x.puntos === 10)).toBe(true);
    for (let i = 1; i < r.length; i++) expect(r[i - 1]!.puntos).toBeGreaterThanOrEqual(r[i]!.puntos);
  });

  it("keeps the best thirty and orders equal scores by title", () => {
    const muchos = Array.from({ length: 40 }, (_, i) => ({
      tipo: "termino" as const,
      pestana: "glosario" as const,
      id: String(i),
      titulo: `Término ${String(40 - i).padStart(2, "0")}`,
      cuerpo: "",
    }));
    const r = buscar(muchos, "termino", "es");
    expect(r).toHaveLength(30);
    expect(r[0]!.titulo).toBe("Término 01");
    expect(r[29]!.titulo).toBe("Término 30");
  });

  it.each([
    { so: "Linux", ua: LINUX, titulo: "Ctrl+F · Abre la búsqueda de las conversaciones" },
    { so: "a Mac", ua: MAC, titulo: "Cmd+F · Abre la búsqueda de las conversaciones" },
    {
      so: "Windows saying it is like a Mac",
      ua: "Windows NT; like Mac",
      titulo: "Ctrl+F · Abre la búsqueda de las conversaciones",
    },
  ])("names the command key as $so does", ({ ua, titulo }) => {
    const r = buscar(candidatos(es, ua), "abre la busqueda", "es");
    expect(r.map((x) => x.titulo)).toContain(titulo);
    expect(r.find((x) => x.titulo === titulo)).toMatchObject({ tipo: "atajo", pestana: "atajos", id: "9" });
  });
});
