import { render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";

import { crearTraducciones } from "../../i18n/traducciones";
import type { Apariencia } from "../../nube/provision";
import { PantallaProbar } from "../../probar/PantallaProbar";
import { leerAspectoWidget, type LecturaAspecto, type PuertoWeb } from "./puertoWeb";

const PROVISION = { institutionId: "i", configurationId: "cfg-9", snippet: "" };
const APARIENCIA: Apariencia = {
  ok: true,
  saludo: "",
  nombreAgente: "",
  estilos: {
    chat_bg: "var(--color-primary)",
    message_bg: "#123456",
    answer_text: " ",
    font_size: 19.6,
    chat_name: " Tienda ",
  },
};

function lector(provision: typeof PROVISION | null, apariencia: PuertoWeb["leerApariencia"]) {
  return { provisionLocal: () => provision, leerApariencia: vi.fn(apariencia) };
}

describe("the widget look the test bench borrows", () => {
  it("is not read without a local provision", async () => {
    const l = lector(null, () => Promise.resolve(APARIENCIA));
    expect(await leerAspectoWidget(l)).toEqual({ estado: "sinWidget" });
    expect(l.leerApariencia).not.toHaveBeenCalled();
  });

  it("resolves the colours, rounds the font and trims the chat name", async () => {
    const r = await leerAspectoWidget(lector(PROVISION, () => Promise.resolve(APARIENCIA)));
    expect(r.estado).toBe("configurada");
    if (r.estado !== "configurada") return;
    expect(r.aspecto.colores).toMatchObject({ chat_bg: "#34A953", message_bg: "#123456", answer_text: "#2F2E2E" });
    expect(r.aspecto.letra).toBe(20);
    expect(r.aspecto.titulo).toBe("Tienda");
  });

  it.each([
    {
      caso: "a cloud failure",
      leer: () => Promise.resolve({ ok: false, clase: "sin_red", motivo: "sin red" } as const),
    },
    { caso: "a thrown error", leer: () => Promise.reject(new Error("sin red")) },
  ])("reports $caso with its reason", async ({ leer }) => {
    expect(await leerAspectoWidget(lector(PROVISION, leer))).toEqual({ estado: "fallo", motivo: "sin red" });
  });

  const CASOS: { lectura: LecturaAspecto; nota: string; titulo: string }[] = [
    {
      lectura: { estado: "sinWidget" },
      nota: "Todavía no configuraste el chat web: la prueba usa los colores de siempre.",
      titulo: "Sol",
    },
    {
      lectura: { estado: "fallo", motivo: "sin red" },
      nota: "No se pudieron leer los colores de tu chat web (sin red): la prueba usa los colores de siempre.",
      titulo: "Sol",
    },
    {
      lectura: {
        estado: "configurada",
        aspecto: { colores: { chat_bg: "#34A953" }, letra: 18, titulo: "Tienda" },
      } as unknown as LecturaAspecto,
      nota: "El chat usa los colores de tu chat web.",
      titulo: "Tienda",
    },
  ];
  it.each(CASOS)("the bench says $nota", async ({ lectura, nota, titulo }) => {
    render(
      <I18nextProvider i18n={crearTraducciones("es")}>
        <PantallaProbar
          agenteId="a1"
          agenteNombre="Sol"
          servicio={{ probar: vi.fn(), cancelar: vi.fn() }}
          disposicion="tarjeta"
          abrirEnlace={vi.fn()}
          aspectoWidget={() => Promise.resolve(lectura)}
        />
      </I18nextProvider>,
    );
    expect(await screen.findByText(nota)).toBeTruthy();
    expect(document.querySelector(".probar-chat-titulo")).toHaveTextContent(titulo);
    const chat = document.querySelector<HTMLElement>(".probar-chat")!;
    if (lectura.estado === "configurada") expect(chat.style.fontSize).toBe("18px");
    else expect(chat.getAttribute("style")).toBeNull();
  });
});
