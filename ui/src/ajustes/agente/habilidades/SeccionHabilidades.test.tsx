import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it } from "vitest";

import { crearBase } from "../../../datos/base";
import {
  crearPuertoHabilidades,
  type ConexionTienda,
  type EnlaceCrm,
  type PuertoHabilidades,
  type ResultadoNube,
} from "../../../datos/habilidades";
import { migrar } from "../../../datos/migrar";
import { MIGRACIONES } from "../../../datos/migraciones";
import { NucleoFalso, sqlDe } from "../../../datos/prueba/nucleoFalso";
import { crearTraducciones } from "../../../i18n/traducciones";
import { SeccionHabilidades } from "./SeccionHabilidades";

const AHORA = "2026-12-16T07:00:00.000Z";
const ESPERA = { timeout: 20_000 };
const ENLACE = "https://tirsa.example/calendar/ana/turnos";

const CALENDARIO: ResultadoNube = {
  respuesta: {
    estado: 200,
    texto: "",
    cuerpo: {
      data: {
        connected: true,
        calendar: {
          name: "Turnos de Ana",
          timezone: "America/Bogota",
          booking_link: ENLACE,
          durations: [30],
          types: [],
          requires_approval: false,
        },
      },
    },
  },
};

interface Opciones {
  readonly tienda?: () => Promise<ConexionTienda>;
  readonly ventas?: () => Promise<unknown>;
  readonly enlaceCrm?: EnlaceCrm;
  readonly idioma?: "es" | "en";
}

async function preparar(opciones: Opciones = {}) {
  const nucleo = await NucleoFalso.crear();
  await migrar(crearBase(nucleo.invocar), MIGRACIONES);
  nucleo.preparar(
    `INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', '${AHORA}', '${AHORA}');` +
      `INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, instructions, settings, revision, updated_at) VALUES ` +
      `('a1', 'agenda', 1, 'Ofrecé turnos', '{"calendar_booking_link":"${ENLACE}","calendar_name":"Turnos de Ana","duracion":30}', 2, '${AHORA}')`,
  );
  const base = crearBase(nucleo.invocar);
  const puerto = (): PuertoHabilidades => {
    const p = crearPuertoHabilidades({
      base: async () => base,
      invocar: nucleo.invocar,
      escuchar: null,
      pedirNube: async () => CALENDARIO,
      tienda: opciones.tienda ?? (async () => ({ ok: true, conectado: false })),
      ventas: opciones.ventas ?? (async () => ({ ok: false, clase: "sin_red", motivo: "" })),
    });
    return opciones.enlaceCrm ? { ...p, enlaceCrm: opciones.enlaceCrm } : p;
  };
  const sucio: boolean[] = [];
  render(
    <I18nextProvider i18n={crearTraducciones(opciones.idioma ?? "es")}>
      <SeccionHabilidades
        agenteId="a1"
        puerto={puerto()}
        avisarSucio={(s) => sucio.push(s)}
        registrarFallo={() => undefined}
      />
    </I18nextProvider>,
  );
  await screen.findByRole("heading", { name: opciones.idioma === "en" ? "Booking" : "Agenda" }, ESPERA);
  return { nucleo, otro: puerto(), sucio };
}

const tarjeta = (clave: string) => document.querySelector<HTMLElement>(`[data-habilidad="${clave}"]`)!;
const en = (clave: string) => within(tarjeta(clave));
const guardar = (clave: string) => en(clave).getByRole("button", { name: /^Guardar/ });
const fila = (n: NucleoFalso, clave: string) =>
  n.consultar("SELECT enabled, instructions, settings, revision FROM dulvo_agente_habilidades WHERE clave = ?", [
    clave,
  ])[0];

function escribirInstrucciones(clave: string, texto: string) {
  if (!en(clave).queryByRole("textbox", { name: "Instrucciones" })) {
    fireEvent.click(en(clave).getByRole("button", { name: "Editar instrucciones" }));
  }
  fireEvent.change(en(clave).getByRole("textbox", { name: "Instrucciones" }), { target: { value: texto } });
}

describe("the skills section", { timeout: 60_000 }, () => {
  it("keeps my draft over a version saved meanwhile, merged per field and settings member, and saves it next", async () => {
    const { nucleo, otro, sucio } = await preparar();
    await waitFor(() => expect(en("agenda").getByRole("combobox")).toHaveValue(ENLACE), ESPERA);
    escribirInstrucciones("agenda", "Ofrecé turnos de 30 minutos");
    expect(sucio.at(-1)).toBe(true);
    expect(en("agenda").getByText("Activa · Cambios sin guardar")).toBeInTheDocument();

    // Another window saves a settings change at revision 2 first.
    await otro.guardar("a1", "agenda", 2, {
      enabled: true,
      instructions: "Ofrecé turnos",
      settings: { calendar_booking_link: ENLACE, calendar_name: "Turnos de Ana", duracion: 45 },
    });
    fireEvent.click(guardar("agenda"));
    expect(await en("agenda").findByText(/Alguien guardó esta habilidad/, {}, ESPERA)).toHaveAttribute("role", "alert");
    expect(guardar("agenda")).toBeDisabled();
    expect(en("agenda").getByRole("textbox", { name: "Instrucciones" })).toHaveAttribute("readonly");

    fireEvent.click(en("agenda").getByRole("button", { name: "Revisar la versión guardada" }));
    expect(await en("agenda").findByText("Versión guardada: 3", {}, ESPERA)).toBeInTheDocument();
    expect(en("agenda").getByText("Ofrecé turnos")).toBeInTheDocument();
    fireEvent.click(en("agenda").getByRole("button", { name: "Conservar mi borrador" }));

    fireEvent.click(guardar("agenda"));
    await waitFor(() => expect(en("agenda").getByRole("status")).toHaveTextContent("Guardado"), ESPERA);
    const guardada = fila(nucleo, "agenda")!;
    expect(guardada["instructions"]).toBe("Ofrecé turnos de 30 minutos");
    expect(guardada["revision"]).toBe(4);
    expect(JSON.parse(guardada["settings"] as string)).toEqual({
      calendar_booking_link: ENLACE,
      calendar_name: "Turnos de Ana",
      duracion: 45,
    });
    // The window hears of it from an effect, which may run after the saved state shows.
    await waitFor(() => expect(sucio.at(-1)).toBe(false));
  });

  it("checks a save whose answer was lost and finds it stored", async () => {
    const { nucleo } = await preparar();
    escribirInstrucciones("crm", "Anotá el interés");
    nucleo.fallarCuando((l) => (sqlDe(l) ?? "").startsWith("SELECT clave, enabled"), "se cortó la respuesta");
    fireEvent.click(guardar("crm"));
    expect(await en("crm").findByText(/No se pudo confirmar si se guardó/, {}, ESPERA)).toBeInTheDocument();
    expect(fila(nucleo, "crm")?.["instructions"]).toBe("Anotá el interés");

    fireEvent.click(en("crm").getByRole("button", { name: "Comprobar guardado" }));
    await waitFor(() => expect(en("crm").getByRole("status")).toHaveTextContent("Guardado"), ESPERA);
    expect(en("crm").queryByRole("alert")).toBeNull();
    expect(en("crm").getByRole("textbox", { name: "Instrucciones" })).not.toHaveAttribute("readonly");

    // The checked copy stands at the stored revision: the next save meets no conflict.
    const revision = fila(nucleo, "crm")?.["revision"] as number;
    escribirInstrucciones("crm", "Anotá cada interés");
    fireEvent.click(guardar("crm"));
    await waitFor(() => expect(fila(nucleo, "crm")?.["revision"]).toBe(revision + 1), ESPERA);
    expect(fila(nucleo, "crm")?.["instructions"]).toBe("Anotá cada interés");
    expect(en("crm").queryByRole("alert")).toBeNull();
  });

  it("blocks online sales without a store or a link, and warns of an http link once the field is left", async () => {
    await preparar();
    const interruptor = await en("ecommerce").findByRole("switch", {}, ESPERA);
    await en("ecommerce").findByLabelText("Enlace de pago", {}, ESPERA);
    fireEvent.click(interruptor);
    expect(
      en("ecommerce").getByText("Escribí el enlace de pago para activar las ventas en línea."),
    ).toBeInTheDocument();
    expect(guardar("ecommerce")).toBeDisabled();

    const campo = en("ecommerce").getByLabelText("Enlace de pago");
    fireEvent.change(campo, { target: { value: "http://pago.example/ana" } });
    expect(en("ecommerce").queryByText(/tiene que ser una dirección https/)).toBeNull();
    fireEvent.blur(campo);
    expect(en("ecommerce").getByRole("alert")).toHaveTextContent(
      "El enlace tiene que ser una dirección https:// válida.",
    );
    expect(guardar("ecommerce")).toBeDisabled();
    fireEvent.change(campo, { target: { value: "https://pago.example/ana" } });
    expect(en("ecommerce").queryByRole("alert")).toBeNull();
    expect(guardar("ecommerce")).toBeEnabled();
  });

  it("lets a switched-off online sales skill with an invalid link be saved while the store is unknown", async () => {
    const { nucleo } = await preparar({ tienda: () => Promise.reject(new Error("sin red")) });
    await en("ecommerce").findByText("No se pudo comprobar la conexión con tu tienda.", {}, ESPERA);
    nucleo.preparar(
      `INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, instructions, settings, revision, updated_at) ` +
        `VALUES ('a1', 'ecommerce', 0, '', '{"payment_url":"http://viejo.example"}', 1, '${AHORA}')`,
    );
    fireEvent.click(screen.getByRole("button", { name: "Recargar" }));
    await waitFor(() => expect(en("ecommerce").getByRole("status")).toHaveTextContent("Versión 1"), ESPERA);
    escribirInstrucciones("ecommerce", "Vendé");
    expect(guardar("ecommerce")).toBeEnabled();
    fireEvent.click(en("ecommerce").getByRole("switch"));
    expect(guardar("ecommerce")).toBeDisabled();
  });

  it("empties the calendar choice, which blocks saving the agenda on, and shows an over-long text with grouped digits", async () => {
    const { nucleo } = await preparar();
    const lista = en("agenda").getByRole("combobox");
    await waitFor(() => expect(lista).toBeEnabled(), ESPERA);
    fireEvent.change(lista, { target: { value: "" } });
    expect(en("agenda").getByText("Elegí un calendario válido para guardar la agenda activa.")).toBeInTheDocument();
    expect(guardar("agenda")).toBeDisabled();
    fireEvent.click(en("agenda").getByRole("switch"));
    fireEvent.click(guardar("agenda"));
    await waitFor(() => expect(fila(nucleo, "agenda")?.["revision"]).toBe(3), ESPERA);
    expect(JSON.parse(fila(nucleo, "agenda")!["settings"] as string)).toEqual({ duracion: 30 });

    escribirInstrucciones("crm", "x".repeat(20_001));
    expect(en("crm").getByRole("alert")).toHaveTextContent(
      "Las instrucciones tienen 20.001 caracteres; el máximo es 20.000.",
    );
    expect(guardar("crm")).toBeDisabled();
  });

  it("opens one instructions editor at a time, and Escape closes it and gives the focus back to its button", async () => {
    await preparar();
    escribirInstrucciones("agenda", "Hola");
    escribirInstrucciones("crm", "Anotá");
    expect(screen.getAllByRole("textbox", { name: "Instrucciones" })).toHaveLength(1);
    const caja = en("crm").getByRole("textbox", { name: "Instrucciones" });
    expect(caja).toHaveFocus();
    fireEvent.keyDown(caja, { key: "Escape" });
    expect(screen.queryByRole("textbox", { name: "Instrucciones" })).toBeNull();
    expect(en("crm").getByRole("button", { name: "Editar instrucciones" })).toHaveFocus();
  });

  it("asks before a reload drops unsaved changes", async () => {
    await preparar();
    escribirInstrucciones("seguimiento", "Escribí a los dos días");
    fireEvent.click(screen.getByRole("button", { name: "Recargar" }));
    fireEvent.click(await screen.findByRole("button", { name: "Seguir editando" }, ESPERA));
    expect(en("seguimiento").getByRole("textbox", { name: "Instrucciones" })).toHaveValue("Escribí a los dos días");
    await waitFor(() => expect(screen.getByRole("button", { name: "Recargar" })).toBeEnabled(), ESPERA);
    fireEvent.click(screen.getByRole("button", { name: "Recargar" }));
    fireEvent.click(await screen.findByRole("button", { name: "Descartar y recargar" }, ESPERA));
    await waitFor(
      () => expect(en("seguimiento").getByRole("textbox", { name: "Instrucciones" })).toHaveValue(""),
      ESPERA,
    );
  });

  it("keeps the last sales figures as out of date after a network failure, but not under another account", async () => {
    const resumen = {
      origin: "dulvo",
      conversation_ref: null,
      sales: { count: 3, totals: [{ currency: "USD", amount: "1234.50" }] },
      pending_payment: 2,
      not_counted: 0,
    };
    const respuestas: unknown[] = [
      { ok: true, resumen, cuentaRef: "c1" },
      { ok: false, clase: "sin_red", motivo: "", cuentaRef: "c1" },
      { ok: false, clase: "sin_red", motivo: "", cuentaRef: "c2" },
      { ok: true, resumen: { ...resumen, extra: 1 }, cuentaRef: "c1" },
    ];
    await preparar({
      idioma: "en",
      tienda: async () => ({ ok: true, conectado: true, proveedor: "tiendanube" }),
      ventas: async () => respuestas.shift(),
    });
    const panel = () => tarjeta("ecommerce").querySelector<HTMLElement>("[data-ventas]")!;
    await waitFor(() => expect(panel()).toHaveAttribute("data-ventas", "frescas"), ESPERA);
    expect(within(panel()).getByText("1,234.50 USD")).toBeInTheDocument();
    expect(within(panel()).getByText("Orders waiting for payment: 2")).toBeInTheDocument();

    const actualizar = () => within(panel()).getByRole("button", { name: "Refresh" });
    fireEvent.click(actualizar());
    await waitFor(() => expect(panel()).toHaveAttribute("data-ventas", "viejas"), ESPERA);
    expect(within(panel()).getByText("1,234.50 USD")).toBeInTheDocument();
    expect(within(panel()).getByText("Could not refresh: these figures may be out of date.")).toBeInTheDocument();

    await waitFor(() => expect(actualizar()).toBeEnabled(), ESPERA);
    fireEvent.click(actualizar());
    await waitFor(() => expect(panel()).toHaveAttribute("data-ventas", "nada"), ESPERA);
    expect(within(panel()).queryByText("1,234.50 USD")).toBeNull();
  });

  it("pairs with the CRM app through a code and unpairs after asking", async () => {
    let vista: Record<string, unknown> = { estado: "sin_emparejar", crmInstalado: true };
    const oyentes = new Set<() => void>();
    const llamadas: string[] = [];
    const responder = (nombre: string, siguiente?: Record<string, unknown>) => async () => {
      llamadas.push(nombre);
      if (siguiente) vista = siguiente;
      return vista;
    };
    await preparar({
      enlaceCrm: {
        estado: responder("estado"),
        generarCodigo: responder("generar", { estado: "esperando_codigo", codigo: "482913", crmInstalado: true }),
        cancelarCodigo: responder("cancelar", { estado: "sin_emparejar" }),
        aprobar: responder("aprobar"),
        desemparejar: responder("desemparejar", { estado: "sin_emparejar", crmInstalado: true }),
        escuchar: (f) => {
          oyentes.add(f);
          return () => oyentes.delete(f);
        },
      },
    });
    fireEvent.click(await en("crm").findByRole("button", { name: "Conectar" }, ESPERA));
    expect(await en("crm").findByText("482913", {}, ESPERA)).toBeInTheDocument();

    vista = { estado: "emparejado", conteo: { en_espera: 0, entregadas: 4 } };
    oyentes.forEach((f) => f());
    fireEvent.click(await en("crm").findByRole("button", { name: "Desconectar" }, ESPERA));
    expect(en("crm").getByText(/¿Desconectar la app de CRM\?/)).toBeInTheDocument();
    expect(en("crm").getByText("Entregadas: 4")).toBeInTheDocument();
    expect(llamadas).not.toContain("desemparejar");
    fireEvent.click(en("crm").getByRole("button", { name: "Sí, desconectar" }));
    await en("crm").findByText("La app de CRM está instalada pero no está conectada.", {}, ESPERA);
    expect(llamadas.filter((l) => l !== "estado")).toEqual(["generar", "desemparejar"]);
  });
});
