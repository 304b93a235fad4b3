import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { DuenoCanal, PuertoCanal } from "../../datos/agentes";
import { crearTraducciones } from "../../i18n/traducciones";
import type { PaginasMeta, PuertoMeta } from "../../nube/meta";
import type { ContextoPaso } from "../Guia";
import type { OperacionesVinculo } from "../puertoCanal";
import { operacionesDesconexion } from "./desconexion";
import { PasoCanales } from "./PasoCanales";
import type { PuertoWeb } from "../web/puertoWeb";

const QR = { estado: "vigente", lado: 21, modulos: Array<boolean>(441).fill(false), venceEnMs: 60_000, n: 1 };

/** The channel, its owner row and the core's disconnection, with answers set by each test. */
function mundo(inicial: { sesion: boolean; dueno: boolean }) {
  const s = {
    sesion: inicial.sesion as unknown,
    dueno: inicial.dueno ? ({ agenteId: "a1", nombre: "Sol", disponible: true } as DuenoCanal) : null,
    qr: QR as unknown,
    desvincular: { ok: true, logout: "hecho", restantes: 0, sesionEnDisco: false } as unknown,
    vincularFalla: false,
    llamadas: [] as string[],
  };
  const operaciones: OperacionesVinculo = {
    vincular: () => Promise.resolve(QR),
    qr: () => Promise.resolve(s.qr),
    cancelar: () => Promise.resolve({ ok: true }),
    pedirCodigo: () => Promise.resolve({ ok: true }),
    perfil: () => (s.llamadas.push("perfil"), Promise.resolve({ numero: "50688887777", nombre: "Ana", foto: null })),
  };
  const dueno: PuertoCanal = {
    leer: () => Promise.resolve(s.dueno),
    vincular: (agenteId) => {
      s.llamadas.push(`vincular ${agenteId}`);
      if (s.vincularFalla) return Promise.reject(new Error("FOREIGN KEY constraint failed"));
      s.dueno = { agenteId, nombre: "Sol", disponible: true } as DuenoCanal;
      return Promise.resolve();
    },
    desvincular: () => {
      s.llamadas.push("soltar dueño");
      const habia = s.dueno !== null;
      s.dueno = null;
      return Promise.resolve(habia);
    },
  };
  const invocar = (comando: string) => {
    s.llamadas.push(comando);
    if (comando === "dulvo_canal_desvincular") {
      const r = s.desvincular as { ok?: boolean; sesionEnDisco?: boolean };
      if (r?.ok && r.sesionEnDisco === false) s.sesion = false;
      return Promise.resolve(s.desvincular);
    }
    return Promise.resolve(null);
  };
  return { s, operaciones, dueno, desconexion: operacionesDesconexion(invocar, () => dueno.desvincular()) };
}

function montar(
  m: ReturnType<typeof mundo>,
  abrirEnlace?: (url: string) => void,
  cambios: Partial<ContextoPaso> = {},
  web?: PuertoWeb,
  meta?: PuertoMeta,
) {
  const contexto: ContextoPaso = {
    continuar: vi.fn(),
    irACuenta: vi.fn(),
    renovacionPedida: false,
    alRenovar: vi.fn(),
    abrirAlEntrar: null,
    alAbrirAtendido: vi.fn(),
    avisarSucio: vi.fn(),
    onCambio: vi.fn(),
    asegurarAgente: vi.fn(() => Promise.resolve({ id: "a1", name: "Sol", context: "" })),
    agente: null,
    ...cambios,
  };
  const registrarFallo = vi.fn();
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <PasoCanales
        contexto={contexto}
        operaciones={m.operaciones}
        estadoTransporte={() => Promise.resolve({ sesionGuardada: m.s.sesion })}
        dueno={m.dueno}
        desconexion={m.desconexion}
        abrirEnlace={abrirEnlace}
        registrarFallo={registrarFallo}
        web={web}
        meta={meta}
      />
    </I18nextProvider>,
  );
  return { contexto, registrarFallo };
}

const pasar = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const baldosa = (canal: string) => document.querySelector<HTMLButtonElement>(`[data-canal="${canal}"]`)!;

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the channels step", () => {
  it("links WhatsApp, assigns the owner row, and 1,400 ms later closes the window and moves on", async () => {
    const m = mundo({ sesion: false, dueno: false });
    const { contexto } = montar(m);
    await pasar(0);
    expect(baldosa("whatsapp")).toHaveAttribute("data-estado", "inactivo");
    expect(screen.getByText("Conectá al menos un canal para seguir.")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Continuar con mis documentos" })).toBeNull();

    fireEvent.click(baldosa("whatsapp"));
    fireEvent.click(screen.getByRole("button", { name: "Generar código" }));
    await pasar(0);
    m.s.sesion = true;
    m.s.qr = { estado: "vinculado" };
    await pasar(2_000);
    expect(m.s.llamadas).toContain("vincular a1");
    expect(m.s.dueno?.agenteId).toBe("a1");
    await pasar(1_399);
    expect(contexto.continuar).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    await pasar(1);
    expect(contexto.continuar).toHaveBeenCalledWith("Tu WhatsApp quedó conectado.");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(baldosa("whatsapp")).toHaveAttribute("data-estado", "activo");
    expect(screen.getByRole("button", { name: "Continuar con mis documentos" })).toBeInTheDocument();
    expect(contexto.onCambio).toHaveBeenCalled();
  });

  it("keeps WhatsApp linked when the assignment fails and retries it on request", async () => {
    const m = mundo({ sesion: true, dueno: false });
    m.s.vincularFalla = true;
    const { contexto, registrarFallo } = montar(m);
    await pasar(0);
    expect(screen.getByText("WhatsApp está vinculado, pero falta elegir qué agente lo atiende.")).toBeInTheDocument();
    fireEvent.click(baldosa("whatsapp"));
    fireEvent.click(screen.getByRole("button", { name: "Generar código" }));
    await pasar(0);
    m.s.qr = { estado: "vinculado" };
    await pasar(2_000);
    await pasar(0);
    expect(screen.getByText(/el agente todavía no puede usar ese canal/)).toBeInTheDocument();
    expect(registrarFallo).toHaveBeenCalledWith("activacion_canales_adoptar", expect.any(Error));
    await pasar(5_000);
    expect(contexto.continuar).not.toHaveBeenCalled();
    m.s.vincularFalla = false;
    fireEvent.click(screen.getByRole("button", { name: "Volver a intentar" }));
    await pasar(0);
    expect(screen.queryByText(/el agente todavía no puede usar ese canal/)).toBeNull();
    expect(screen.queryByText(/falta elegir qué agente/)).toBeNull();
  });

  it("a disconnection that leaves 2 files ends failed and keeps the owner row", async () => {
    const m = mundo({ sesion: true, dueno: true });
    m.s.desvincular = { ok: true, logout: "hecho", restantes: 2, sesionEnDisco: false };
    montar(m);
    await pasar(0);
    fireEvent.click(screen.getByRole("button", { name: "Desconectar WhatsApp" }));
    const ventana = screen.getByRole("alertdialog", { name: "¿Desconectar WhatsApp?" });
    expect(within(ventana).getAllByRole("listitem")).toHaveLength(4);
    fireEvent.click(within(ventana).getByRole("button", { name: "Sí, desconectar" }));
    expect(within(ventana).getByRole("button", { name: "Desconectando…" })).toBeDisabled();
    fireEvent.keyDown(ventana, { key: "Escape" });
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
    await pasar(0);
    expect(within(ventana).getByRole("alert")).toHaveTextContent(
      "No se pudo desconectar y el canal sigue conectado. Volvé a intentarlo. (quedaron 2 archivos de la sesión en esta computadora)",
    );
    expect(m.s.llamadas).not.toContain("soltar dueño");
    expect(m.s.dueno).not.toBeNull();
    fireEvent.click(within(ventana).getByRole("button", { name: "Listo, cerrar" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("a clean disconnection ends done with the owner row gone, and Escape cancels while confirming", async () => {
    const m = mundo({ sesion: true, dueno: true });
    montar(m);
    await pasar(0);
    fireEvent.click(screen.getByRole("button", { name: "Desconectar WhatsApp" }));
    fireEvent.keyDown(screen.getByRole("alertdialog"), { key: "Escape" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(m.s.llamadas).not.toContain("dulvo_canal_desvincular");

    fireEvent.click(screen.getByRole("button", { name: "Desconectar WhatsApp" }));
    fireEvent.click(screen.getByRole("button", { name: "Sí, desconectar" }));
    await pasar(0);
    expect(screen.getByRole("alertdialog")).toHaveTextContent(
      "WhatsApp quedó desconectado: la sesión se borró de esta computadora y WhatsApp sacó este dispositivo de tu teléfono.",
    );
    expect(m.s.dueno).toBeNull();
    expect(baldosa("whatsapp")).toHaveAttribute("data-estado", "inactivo");
    expect(screen.queryByRole("button", { name: "Desconectar WhatsApp" })).toBeNull();
  });

  it("shows a malformed answer as not done", async () => {
    const m = mundo({ sesion: true, dueno: true });
    m.s.desvincular = "listo";
    montar(m);
    await pasar(0);
    fireEvent.click(screen.getByRole("button", { name: "Desconectar WhatsApp" }));
    fireEvent.click(screen.getByRole("button", { name: "Sí, desconectar" }));
    await pasar(0);
    expect(screen.getByRole("alert")).toHaveTextContent("el canal contestó algo que no se puede interpretar");
    expect(m.s.dueno).not.toBeNull();
  });

  it("asks the profile up to four times while it has no photo, and opens the maker's site for Meta tiles", async () => {
    const m = mundo({ sesion: true, dueno: true });
    const abrir = vi.fn();
    montar(m, abrir);
    await pasar(0);
    for (let i = 0; i < 6; i++) await pasar(1_500);
    expect(m.s.llamadas.filter((l) => l === "perfil")).toHaveLength(4);
    expect(baldosa("instagram")).toHaveTextContent("Todavía no disponible");
    expect(baldosa("web")).toBeDisabled();
    fireEvent.click(baldosa("facebook"));
    expect(abrir).toHaveBeenCalledWith("https://www.belmo.com");
  });

  it("acknowledges a channel window asked on entry without a Meta port, opening neither a window nor the site", async () => {
    const m = mundo({ sesion: true, dueno: true });
    const abrir = vi.fn();
    const { contexto } = montar(m, abrir, { abrirAlEntrar: "instagram" });
    await pasar(0);
    expect(contexto.alAbrirAtendido).toHaveBeenCalledOnce();
    expect(abrir).not.toHaveBeenCalled();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(baldosa("instagram")).toHaveTextContent("Todavía no disponible");
  });

  it.each([
    { caso: "from its tile", abrirAlEntrar: null },
    { caso: "on entry after a session renewal", abrirAlEntrar: "web" as const },
  ])("opens the web chat window $caso", async ({ abrirAlEntrar }) => {
    const web: PuertoWeb = {
      bandeja: "https://bandeja.example",
      provisionLocal: () => null,
      provisionar: vi.fn(),
      leerApariencia: vi.fn(),
      guardarApariencia: vi.fn(),
      subirImagen: vi.fn(),
      quitarImagen: vi.fn(),
      sitio: () => Promise.resolve(""),
      guardarSitio: vi.fn(),
    };
    const { contexto } = montar(mundo({ sesion: false, dueno: false }), vi.fn(), { abrirAlEntrar }, web);
    await pasar(0);
    expect(baldosa("web")).toHaveTextContent("No conectado");
    if (abrirAlEntrar === null) {
      expect(screen.queryByRole("dialog")).toBeNull();
      fireEvent.click(baldosa("web"));
    } else {
      expect(contexto.alAbrirAtendido).toHaveBeenCalledOnce();
    }
    const ventana = screen.getByRole("dialog", { name: "Chat en tu sitio web" });
    fireEvent.click(within(ventana).getByRole("button", { name: "Cerrar" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("reads the Meta pages into the tiles and opens the Meta window from a tile or on entry", async () => {
    const paginas: PaginasMeta = {
      ok: true,
      paginas: [
        {
          pageId: "p1",
          pageName: "",
          plataforma: "facebook",
          activa: true,
          salud: "ok",
          reconectar: true,
          tokenVenceEn: "",
        },
      ],
      perdidas: [],
    };
    const meta = {
      usuario: () => Promise.resolve(null),
      paginas: () => Promise.resolve(paginas),
    } as unknown as PuertoMeta;
    const abrir = vi.fn();
    const { contexto } = montar(
      mundo({ sesion: false, dueno: false }),
      abrir,
      { abrirAlEntrar: "instagram" },
      undefined,
      meta,
    );
    await pasar(0);
    expect(screen.getByRole("dialog", { name: "Conexión con Meta" })).toBeVisible();
    expect(screen.getByText("Primero hace falta la cuenta")).toBeVisible();
    expect(contexto.alAbrirAtendido).toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Cerrar" }));
    await pasar(0);
    expect(baldosa("facebook")).toHaveAttribute("data-estado", "activo");
    expect(screen.getByText("La página «p1» de Facebook necesita que la vuelvas a conectar.")).toBeVisible();
    expect(baldosa("instagram")).toHaveAttribute("data-estado", "inactivo");
    expect(contexto.onCambio).toHaveBeenCalled();
    fireEvent.click(baldosa("facebook"));
    expect(screen.getByRole("dialog", { name: "Conexión con Meta" })).toBeVisible();
    expect(abrir).not.toHaveBeenCalled();
  });
});
