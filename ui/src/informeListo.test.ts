import { describe, expect, it } from "vitest";

import { informarListo } from "./informeListo";
import { medirTemas, type SondaTema, type VistaTema } from "./theme/sonda";

type Colores = { bgApp: string; texto: string; cuerpo: string };

/** A document whose computed colours follow its theme attribute as `colores` says. */
function vista(inicial: string | null, colores: Record<string, Colores>): VistaTema & { puestos: (string | null)[] } {
  let atributo = inicial;
  const puestos: (string | null)[] = [];
  const actuales = (): Colores => colores[atributo ?? ""] ?? { bgApp: "", texto: "", cuerpo: "rgba(0, 0, 0, 0)" };
  return {
    puestos,
    atributo: () => atributo,
    ponerAtributo: (v) => {
      atributo = v;
      puestos.push(v);
    },
    propiedadRaiz: (n) =>
      n === "--color-bg-app" ? " " + actuales().bgApp : n === "--color-text-primary" ? actuales().texto : "",
    fondoCuerpo: () => actuales().cuerpo,
  };
}

const CLARO: Colores = { bgApp: "#f8fafc", texto: "#1e293b", cuerpo: "rgb(248, 250, 252)" };
const OSCURO: Colores = { bgApp: "#1e1e1e", texto: "#d4d4d4", cuerpo: "rgb(30, 30, 30)" };

describe("theme probe", () => {
  it("measures both themes and puts the attribute back as it was", () => {
    const v = vista("dark", { light: CLARO, dark: OSCURO });
    expect(medirTemas(v)).toEqual({
      light: { theme: "light", bgApp: "#f8fafc", textPrimary: "#1e293b", bodyBackground: "rgb(248, 250, 252)" },
      dark: { theme: "dark", bgApp: "#1e1e1e", textPrimary: "#d4d4d4", bodyBackground: "rgb(30, 30, 30)" },
      switches: true,
    });
    expect(v.puestos).toEqual(["light", "dark", "dark"]);
    expect(v.atributo()).toBe("dark");
  });

  it("a document without the attribute gets none back", () => {
    const v = vista(null, { light: CLARO, dark: OSCURO });
    medirTemas(v);
    expect(v.atributo()).toBeNull();
  });

  it.each([
    { caso: "no tokens at all", dark: { bgApp: "", texto: "", cuerpo: CLARO.cuerpo }, light: { ...CLARO, bgApp: "" } },
    { caso: "the tokens change but the page does not", dark: { ...OSCURO, cuerpo: CLARO.cuerpo }, light: CLARO },
    { caso: "the page changes but the token does not", dark: { ...OSCURO, bgApp: CLARO.bgApp }, light: CLARO },
  ])("does not switch when $caso", ({ light, dark }) => {
    expect(medirTemas(vista("light", { light, dark })).switches).toBe(false);
  });
});

describe("ready report", () => {
  const SONDA: SondaTema = medirTemas(vista("light", { light: CLARO, dark: OSCURO }));

  it.each([
    { caso: "both answer", falla: [] as string[] },
    { caso: "runtime_info fails", falla: ["runtime_info"] },
    { caso: "both fail", falla: ["runtime_info", "ui_ready"] },
  ])("asks runtime_info, then sends ui_ready measured after it answered, when $caso", async ({ falla }) => {
    const pasos: string[] = [];
    const invocar = async (comando: string, args?: unknown) => {
      pasos.push(comando + (args === undefined ? "" : " " + JSON.stringify(args)));
      if (falla.includes(comando)) throw "falló " + comando;
      return comando === "runtime_info" ? { pid: 1 } : "/datos/e1a_ui_ready.json";
    };
    const medir = () => {
      pasos.push("medir");
      return SONDA;
    };
    await expect(informarListo(invocar, medir, () => "ver. 1")).resolves.toBeUndefined();
    expect(pasos).toEqual([
      "runtime_info",
      "medir",
      "ui_ready " + JSON.stringify({ themeProbe: SONDA, versionShown: "ver. 1" }),
    ]);
  });
});
