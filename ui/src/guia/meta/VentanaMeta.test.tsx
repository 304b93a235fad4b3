import { act, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { crearTraducciones } from "../../i18n/traducciones";
import type { EstadoOAuth, PaginaMeta, PaginasMeta, PerdidaMeta, PuertoMeta } from "../../nube/meta";
import { TICKS_DEMORADO } from "./estadoMeta";
import { VentanaMeta } from "./VentanaMeta";

const ID = "b".repeat(64);
const PROVISION = { institutionId: "i", configurationId: "w", snippet: "" };
const pagina = (p: Partial<PaginaMeta> = {}): PaginaMeta => ({
  pageId: "p1",
  pageName: "Tienda",
  plataforma: "facebook",
  activa: true,
  salud: "ok",
  reconectar: false,
  tokenVenceEn: "",
  ...p,
});
const perdida: PerdidaMeta = {
  id: "00000000-0000-4000-8000-000000000001",
  pageId: "p9",
  pageName: "Vieja",
  plataforma: "facebook",
  perdidaEn: "no es fecha",
  motivo: "",
};

/** A cloud whose page list the test sets; the calls are recorded. */
function nube() {
  const r = { paginas: { ok: true, paginas: [], perdidas: [] } as PaginasMeta };
  const llamadas: string[] = [];
  const f = {
    abrir: vi.fn<(url: string) => Promise<void>>(async () => undefined),
    elegir: vi.fn<(e: unknown) => Promise<PaginasMeta>>(async () => r.paginas),
    descartar: vi.fn<(id: string) => Promise<boolean>>(async () => true),
  };
  const puerto: PuertoMeta = {
    usuario: async () => "u1",
    provisionar: async () => ({ ok: true, ...PROVISION }),
    paginas: async () => (llamadas.push("paginas"), r.paginas),
    iniciarOAuth: async (p) => (llamadas.push(`iniciar ${p}`), { ok: true, url: `https://b/${p}`, idIntento: ID }),
    estadoOAuth: async (): Promise<EstadoOAuth> => ({ ok: true, estado: "pendiente", motivo: null }),
    elegirPagina: (e) => f.elegir(e),
    descartarPerdida: (id) => f.descartar(id),
    abrirEnNavegador: (u) => f.abrir(u),
  };
  return { r, f, llamadas, puerto };
}

function montar(puerto: PuertoMeta, registrarFallo = vi.fn(), alVincular = vi.fn()) {
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <button type="button">afuera</button>
      <VentanaMeta
        puerto={puerto}
        plataforma="facebook"
        alVincular={alVincular}
        cerrar={vi.fn()}
        registrarFallo={registrarFallo}
      />
    </I18nextProvider>,
  );
  return { registrarFallo, alVincular };
}

const pasar = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const boton = (name: string) => screen.getByRole("button", { name });

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the Meta window", () => {
  it("warns before Facebook, keeps the focus in the warning and opens nothing on Cancelar", async () => {
    const { f, puerto } = nube();
    montar(puerto);
    await pasar(0);
    expect(screen.getByText("Todo listo para conectar")).toBeVisible();
    const conectar = boton("Conectar con Facebook");
    conectar.focus();
    fireEvent.click(conectar);
    const aviso = screen.getByRole("alertdialog", { name: "Antes de abrir Facebook" });
    expect(document.activeElement).toBe(boton("Cancelar"));
    fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: true });
    expect(aviso.contains(document.activeElement)).toBe(true);
    fireEvent.click(boton("Cancelar"));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(document.activeElement).toBe(conectar);
    fireEvent.click(conectar);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(screen.getByRole("dialog", { name: "Conexión con Meta" })).toBeVisible();
    expect(f.abrir).not.toHaveBeenCalled();
  });

  it("opens Facebook after the warning and links at the next poll", async () => {
    const { r, f, puerto } = nube();
    const { alVincular } = montar(puerto);
    await pasar(0);
    fireEvent.click(boton("Conectar con Facebook"));
    fireEvent.click(boton("Entendido, abrir Facebook"));
    await pasar(0);
    expect(f.abrir).toHaveBeenCalledWith("https://b/facebook");
    expect(screen.getByText("Esperando la autorización en Meta…")).toBeVisible();
    r.paginas = { ok: true, paginas: [pagina()], perdidas: [] };
    await pasar(3_000);
    expect(screen.getByText("¡Tu página quedó vinculada!")).toBeVisible();
    expect(alVincular).toHaveBeenCalledTimes(1);
  });

  it("starts Instagram at once, stops polling when late and resumes on Volver a comprobar", async () => {
    const { llamadas, puerto } = nube();
    montar(puerto);
    await pasar(0);
    fireEvent.click(boton("Conectar con Instagram"));
    await pasar(0);
    expect(llamadas).toEqual(["paginas", "iniciar instagram"]);
    for (let i = 0; i < TICKS_DEMORADO; i++) await pasar(3_000);
    expect(screen.getByText(/Pasaron 120 segundos/)).toBeVisible();
    const leidas = llamadas.length;
    await pasar(30_000);
    expect(llamadas.length).toBe(leidas);
    fireEvent.click(boton("Volver a comprobar"));
    await pasar(3_000);
    expect(llamadas.length).toBe(leidas + 1);
    expect(screen.getByText(/lo comprobamos cada 3 segundos/)).toBeVisible();
  });

  it("logs a failed start and retries the same platform through the warning", async () => {
    const { f, puerto } = nube();
    const { registrarFallo } = montar({
      ...puerto,
      iniciarOAuth: async () => ({ ok: false, clase: "inesperado", motivo: "respuesta rara" }),
    });
    await pasar(0);
    fireEvent.click(boton("Conectar con Facebook"));
    fireEvent.click(boton("Entendido, abrir Facebook"));
    await pasar(0);
    expect(screen.getByText("La conexión no avanzó")).toBeVisible();
    expect(registrarFallo).toHaveBeenCalledWith("meta_conectar", "respuesta rara");
    fireEvent.click(boton("Volver a intentar"));
    expect(screen.getByRole("alertdialog", { name: "Antes de abrir Facebook" })).toBeVisible();
    expect(f.abrir).not.toHaveBeenCalled();
  });

  it("keeps the last checked box and saves only this page on request", async () => {
    const { r, f, puerto } = nube();
    r.paginas = {
      ok: true,
      paginas: [
        pagina({ elegida: true, inbox: false, comentarios: true }),
        pagina({ pageId: "p2", pageName: "Otra", elegida: true }),
      ],
      perdidas: [],
    };
    montar(puerto);
    await pasar(0);
    expect(screen.getByText(/El agente atiende las 2 vinculadas desde antes/)).toBeVisible();
    const [comentarios] = screen.getAllByRole("checkbox", { name: "Comentarios" });
    expect(comentarios).toBeChecked();
    expect(comentarios).toBeDisabled();
    fireEvent.click(screen.getAllByRole("checkbox", { name: "Mensajes privados (Inbox)" })[0]!);
    await pasar(0);
    expect(f.elegir).toHaveBeenLastCalledWith({ plataforma: "facebook", pageId: "p1", inbox: true, comentarios: true });
    fireEvent.click(screen.getAllByRole("button", { name: "Atender solo esta" })[1]!);
    expect(screen.getByText("El agente deja de atender las otras 1 y sigue solo con esta.")).toBeVisible();
    fireEvent.click(boton("Sí, solo esta"));
    await pasar(0);
    expect(f.elegir).toHaveBeenLastCalledWith({
      plataforma: "facebook",
      pageId: "p2",
      inbox: true,
      comentarios: true,
      soloEsta: true,
    });
  });

  it("shows a failed choice without changing the pages", async () => {
    const { r, f, puerto } = nube();
    r.paginas = { ok: true, paginas: [pagina({ elegida: true })], perdidas: [] };
    f.elegir.mockResolvedValueOnce({ ok: false, clase: "servidor", motivo: "x" });
    montar(puerto);
    await pasar(0);
    fireEvent.click(screen.getByRole("checkbox", { name: "Comentarios" }));
    await pasar(0);
    expect(screen.getByText("No se pudo guardar. No cambió nada: volvé a intentarlo.")).toBeVisible();
    expect(screen.getByText("¡Tu página quedó vinculada!")).toBeVisible();
  });

  it("hides a dismissed loss for the rest of the window", async () => {
    const { r, f, puerto } = nube();
    r.paginas = { ok: true, paginas: [], perdidas: [perdida] };
    montar(puerto);
    await pasar(0);
    expect(screen.getByText("«Vieja» (Facebook) dejó de atender acá el no es fecha.")).toBeVisible();
    fireEvent.click(boton("Entendido"));
    await pasar(0);
    expect(f.descartar).toHaveBeenCalledWith(perdida.id);
    expect(screen.queryByText(/dejó de atender acá/)).toBeNull();
    fireEvent.click(boton("Conectar con Instagram"));
    await pasar(3_000);
    expect(screen.queryByText(/dejó de atender acá/)).toBeNull();
  });
});
