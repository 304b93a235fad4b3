import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { crearTraducciones } from "../../i18n/traducciones";
import type { DesenlaceSocial, EleccionHecha, ListaSocial, PuertoSocial } from "../../nube/redes";
import { SeccionRedes } from "./SeccionRedes";

const ID = "c".repeat(64);
const OFERTA = { disponibilidad: "approved", puedeConectar: true, modoPrueba: false, revisionDesde: null } as const;
const REVISION = {
  disponibilidad: "review",
  puedeConectar: false,
  modoPrueba: false,
  revisionDesde: "2025-03-01",
} as const;
const cuenta = (id: string, nombre: string, estado = "connected") =>
  ({ id, red: "linkedin", nombre, usuario: null, estado, seRenueva: false, permisoVenceEn: null }) as const;

/** A cloud whose listing and outcome the test sets; the calls are recorded. */
function nube() {
  const r: { lista: ListaSocial; desenlace: DesenlaceSocial; eleccion: EleccionHecha } = {
    lista: { ok: true, redes: { linkedin: OFERTA, tiktok: REVISION }, cuentas: [], elecciones: [] },
    desenlace: { ok: true, desenlace: "pending" },
    eleccion: { ok: true, conectadas: [], ocupadas: [], fallidas: [] },
  };
  const llamadas: string[] = [];
  const puerto: PuertoSocial = {
    lista: async () => (llamadas.push("lista"), r.lista),
    provisionar: async () => ({ ok: true, institutionId: "i", configurationId: "w", snippet: "" }),
    iniciar: async (red, idioma, tema) => (
      llamadas.push(`iniciar ${red} ${idioma} ${tema}`),
      { ok: true, url: `https://b/dulvo/${red}/oauth/begin/x?ticket=t`, idIntento: ID }
    ),
    desenlace: async () => (llamadas.push("desenlace"), r.desenlace),
    elegir: async (id, ids) => (llamadas.push(`elegir ${id} ${ids.join(",")}`), r.eleccion),
    desvincular: async (id) => (llamadas.push(`desvincular ${id}`), { ok: true }),
    abrirEnNavegador: async (u) => void llamadas.push(`abrir ${u}`),
  };
  return { r, llamadas, puerto };
}

function montar(puerto: PuertoSocial) {
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <SeccionRedes puerto={puerto} irACuenta={vi.fn()} />
    </I18nextProvider>,
  );
}

const pasar = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const red = (r: string) => within(document.querySelector<HTMLElement>(`[data-red="${r}"]`)!);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the LinkedIn and TikTok section", () => {
  it("connects LinkedIn and ends the wait naming the new page", async () => {
    const { r, llamadas, puerto } = nube();
    r.lista = { ...r.lista, ok: true, cuentas: [cuenta("viejo", "Vieja")] } as ListaSocial;
    montar(puerto);
    await pasar(0);
    expect(red("tiktok").getByText("En revisión de TikTok")).toBeVisible();
    expect(red("tiktok").getByText(/En revisión desde el 1 de marzo de 2025\./)).toBeVisible();
    expect(red("tiktok").queryByRole("button")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Conectar LinkedIn" }));
    await pasar(0);
    expect(llamadas).toContain("iniciar linkedin es light");
    expect(llamadas).toContain(`abrir https://b/dulvo/linkedin/oauth/begin/x?ticket=t`);
    expect(screen.getByText(/Terminá de conectar LinkedIn en tu navegador/)).toBeVisible();
    expect(screen.getByRole("button", { name: "Conectar LinkedIn" })).toBeDisabled();
    r.lista = { ...r.lista, ok: true, cuentas: [cuenta("viejo", "Vieja"), cuenta("nuevo", "Tienda")] } as ListaSocial;
    await pasar(3_000);
    expect(screen.getByText("Listo: Tienda ya está conectada.")).toBeVisible();
    expect(screen.getByRole("button", { name: "Conectar LinkedIn" })).toBeEnabled();
  });

  it("shows the chooser for a pending choice and sends the checked page", async () => {
    const { r, llamadas, puerto } = nube();
    montar(puerto);
    await pasar(0);
    fireEvent.click(screen.getByRole("button", { name: "Conectar LinkedIn" }));
    await pasar(0);
    r.desenlace = { ok: true, desenlace: "choose" };
    const opciones = [
      { id: "ext-1", nombre: "Tienda", usuario: null },
      { id: "ext-2", nombre: "Bodega", usuario: "bodega" },
    ];
    r.lista = {
      ...r.lista,
      ok: true,
      elecciones: [{ id: "el-1", red: "linkedin", venceEn: null, opciones }],
    } as ListaSocial;
    await pasar(3_000);
    const conectar = screen.getByRole("button", { name: "Conectar las elegidas" });
    expect(conectar).toBeDisabled();
    fireEvent.click(screen.getByRole("checkbox", { name: "Tienda" }));
    r.eleccion = { ok: true, conectadas: ["ext-1"], ocupadas: [], fallidas: [] };
    fireEvent.click(conectar);
    await pasar(0);
    expect(llamadas).toContain("elegir el-1 ext-1");
    expect(screen.getByText("Listo: Tienda ya está conectada.")).toBeVisible();
  });

  it("tells an expired choice and confirms before choosing none", async () => {
    const { r, llamadas, puerto } = nube();
    const opciones = [{ id: "ext-1", nombre: "Tienda", usuario: null }];
    r.lista = {
      ...r.lista,
      ok: true,
      elecciones: [{ id: "el-1", red: "linkedin", venceEn: null, opciones }],
    } as ListaSocial;
    r.eleccion = { ok: false, clase: "vencida", motivo: "" };
    montar(puerto);
    await pasar(0);
    fireEvent.click(screen.getByRole("button", { name: "Ninguna" }));
    expect(llamadas.some((l) => l.startsWith("elegir"))).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "No conectar ninguna" }));
    await pasar(0);
    expect(llamadas).toContain("elegir el-1 ");
    expect(screen.getByText(/Se terminó el tiempo para elegir/)).toBeVisible();
  });

  it("offers no action in the read-only fallback", async () => {
    const { r, puerto } = nube();
    r.lista = {
      ok: true,
      soloLectura: true,
      redes: { linkedin: { ...OFERTA, puedeConectar: false }, tiktok: { ...OFERTA, puedeConectar: false } },
      cuentas: [cuenta("a", "Tienda", "frozen")],
      elecciones: [{ id: "el-1", red: "linkedin", venceEn: null, opciones: [{ id: "x", nombre: "X", usuario: null }] }],
    } as unknown as ListaSocial;
    montar(puerto);
    await pasar(0);
    expect(screen.getByText("Tienda")).toBeVisible();
    expect(screen.getAllByText("Próximamente")).toHaveLength(2);
    expect(screen.queryByRole("button")).toBeNull();
    expect(screen.queryByRole("checkbox")).toBeNull();
  });

  it("asks before unlinking and re-reads after", async () => {
    const { r, llamadas, puerto } = nube();
    r.lista = { ...r.lista, ok: true, cuentas: [cuenta("a", "Tienda", "expired")] } as ListaSocial;
    montar(puerto);
    await pasar(0);
    expect(screen.getByText("Venció")).toBeVisible();
    expect(screen.getByRole("button", { name: "Reconectar" })).toBeEnabled();
    fireEvent.click(screen.getByRole("button", { name: "Desvincular" }));
    expect(screen.getByText(/¿Desvincular Tienda\? .* En LinkedIn no se borra nada\./)).toBeVisible();
    const leidas = llamadas.filter((l) => l === "lista").length;
    fireEvent.click(screen.getAllByRole("button", { name: "Desvincular" })[1]!);
    await pasar(0);
    expect(llamadas).toContain("desvincular a");
    expect(llamadas.filter((l) => l === "lista").length).toBe(leidas + 1);
  });

  it("stops after a hundred rounds and can stop waiting", async () => {
    const { llamadas, puerto } = nube();
    montar(puerto);
    await pasar(0);
    fireEvent.click(screen.getByRole("button", { name: "Conectar LinkedIn" }));
    await pasar(0);
    for (let i = 0; i < 100; i++) await pasar(3_000);
    expect(screen.getByText(/Ya pasaron 300 segundos/)).toBeVisible();
    const rondas = llamadas.length;
    await pasar(30_000);
    expect(llamadas.length).toBe(rondas);
    fireEvent.click(screen.getByRole("button", { name: "Dejar de esperar" }));
    await pasar(0);
    expect(screen.getByText("No se conectó nada nuevo.")).toBeVisible();
    expect(screen.getByRole("button", { name: "Conectar LinkedIn" })).toBeEnabled();
  });
});
