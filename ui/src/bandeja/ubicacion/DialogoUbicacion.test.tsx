import { act, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { Mensaje } from "../../datos/mensajes";
import type { UbicacionEnvio } from "../../datos/ubicacion";
import { crearTraducciones } from "../../i18n/traducciones";
import type { ResultadoPeticion } from "../../nube/sesion";
import { DialogoUbicacion, ESPERA_SUGERENCIAS_MS, type Geolocalizacion } from "./DialogoUbicacion";
import { CLAVE_VISTA } from "./vista";

// The cloud inbox as the dialog sees it: every request is kept, and each answer is given by the test when it
// wants, so a late answer can be played after a newer question.
function nubeDePrueba() {
  const pedidos: { ruta: string; responder: (r: ResultadoPeticion) => void }[] = [];
  const pedir = (_m: "GET", ruta: string) =>
    new Promise<ResultadoPeticion>((responder) => pedidos.push({ ruta, responder }));
  const de = (clase: "search" | "reverse") => pedidos.filter((p) => p.ruta.startsWith(`/chat/location/${clase}?`));
  const consulta = (p: { ruta: string }) => Object.fromEntries(new URL("https://x" + p.ruta).searchParams);
  return { pedir, de, consulta };
}

const cuerpo = (c: unknown): ResultadoPeticion => ({ respuesta: { estado: 200, texto: "", cuerpo: c } });
const lugar = { lat: 9.932, lng: -84.079, name: "Parque Central", address: "Avenida 2, San José" };

function almacen(inicial: Record<string, string> = {}) {
  const datos = new Map(Object.entries(inicial));
  return {
    getItem: (k: string) => datos.get(k) ?? null,
    setItem: (k: string, v: string) => void datos.set(k, v),
    datos,
  };
}

function montar({
  guardada = {},
  geolocalizacion = null,
  enviar = (u: UbicacionEnvio) => Promise.resolve({ id: "m1", content: `loc ${u.lat}` } as Mensaje),
}: {
  guardada?: Record<string, string>;
  geolocalizacion?: Geolocalizacion | null;
  enviar?: (u: UbicacionEnvio) => Promise<Mensaje>;
} = {}) {
  const nube = nubeDePrueba();
  const memoria = almacen(guardada);
  const enviados: UbicacionEnvio[] = [];
  const alEnviado = vi.fn();
  const alCerrar = vi.fn();
  const vista = render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <DialogoUbicacion
        puerto={{
          pedir: nube.pedir,
          teselas: "http://127.0.0.1:9/teselas",
          abrirEnlace: () => undefined,
          geolocalizacion,
          almacen: memoria,
        }}
        enviar={(u) => {
          enviados.push(u);
          return enviar(u);
        }}
        alEnviado={alEnviado}
        alCerrar={alCerrar}
      />
    </I18nextProvider>,
  );
  return { nube, memoria, enviados, alEnviado, alCerrar, vista };
}

const busqueda = () => screen.getByRole<HTMLInputElement>("combobox", { name: "Dirección o lugar" });
const mapa = () => screen.getByRole("application");
const avisos = () =>
  screen
    .getAllByRole("alert")
    .map((a) => a.textContent)
    .join("\n");
const estado = () => screen.getByRole("status").textContent;
const teclear = (texto: string) => fireEvent.change(busqueda(), { target: { value: texto } });
const esperar = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const vistaSana = JSON.stringify({ lat: 9.9, lng: -84.1, zoom: 12 });

describe("the location dialog", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("marks pasted coordinates at street zoom without searching, and sends them with the looked-up address", async () => {
    const d = montar({ guardada: { [CLAVE_VISTA]: vistaSana } });
    teclear("9.93,-84.08");
    fireEvent.keyDown(busqueda(), { key: "Enter" });
    await esperar(ESPERA_SUGERENCIAS_MS * 2);
    expect(estado()).toBe("Punto marcado: 9.93, -84.08");
    expect(Number(mapa().getAttribute("data-zoom"))).toBeGreaterThanOrEqual(16);
    expect(d.nube.de("search")).toHaveLength(0);
    const inverso = d.nube.de("reverse");
    expect(inverso.map(d.nube.consulta)).toEqual([{ lat: "9.93", lng: "-84.08", lang: "es" }]);
    await act(async () => inverso[0]!.responder(cuerpo({ resultado: lugar })));
    expect(screen.getByRole<HTMLInputElement>("textbox", { name: "Dirección (opcional)" }).value).toBe(lugar.address);

    fireEvent.change(screen.getByRole("textbox", { name: "Nombre del lugar (opcional)" }), {
      target: { value: "Oficina https://spam.example central" },
    });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Enviar ubicación" })));
    expect(d.enviados).toEqual([
      { lat: 9.93, lng: -84.08, name: "Oficina https://spam.example central", address: lugar.address },
    ]);
    expect(d.alEnviado).toHaveBeenCalledTimes(1);
    expect(d.alCerrar).toHaveBeenCalledTimes(1);
    // The saved reference wins over the point: the next opening starts on the owner's zone.
    expect(JSON.parse(d.memoria.datos.get(CLAVE_VISTA)!)).toEqual({ lat: 9.9, lng: -84.1, zoom: 13 });
  });

  it("suggests after a quiet moment with the reference, refuses two letters, and chooses with the keys", async () => {
    const d = montar({ guardada: { [CLAVE_VISTA]: vistaSana } });
    teclear("Sa");
    await esperar(ESPERA_SUGERENCIAS_MS * 2);
    expect(d.nube.de("search")).toHaveLength(0);
    fireEvent.keyDown(busqueda(), { key: "Enter" });
    expect(avisos()).toContain("Escribí al menos tres letras de la dirección o del lugar.");

    teclear("San Jo");
    await esperar(ESPERA_SUGERENCIAS_MS - 100);
    teclear("San José");
    await esperar(ESPERA_SUGERENCIAS_MS - 1);
    expect(d.nube.de("search")).toHaveLength(0);
    await esperar(1);
    const [pedido, ...otros] = d.nube.de("search");
    expect(otros).toHaveLength(0);
    expect(d.nube.consulta(pedido!)).toEqual({ q: "San José", lang: "es", lat: "9.9", lng: "-84.1" });
    const otro = { ...lugar, name: "Mercado", lat: 9.935 };
    await act(async () => pedido!.responder(cuerpo({ resultados: [lugar, otro] })));
    expect(screen.getAllByRole("option")).toHaveLength(2);

    // Down, down, down wraps back to the first; Enter takes it with its labels and no reverse lookup.
    for (let i = 0; i < 3; i++) fireEvent.keyDown(busqueda(), { key: "ArrowDown" });
    expect(screen.getByRole("option", { selected: true }).textContent).toContain("Parque Central");
    fireEvent.keyDown(busqueda(), { key: "Enter" });
    expect(screen.queryAllByRole("option")).toHaveLength(0);
    expect(estado()).toBe("Punto marcado: 9.932, -84.079");
    expect(screen.getByRole<HTMLInputElement>("textbox", { name: "Nombre del lugar (opcional)" }).value).toBe(
      "Parque Central",
    );
    expect(d.nube.de("reverse")).toHaveLength(0);
  });

  it("drops an answer that comes back after the query changed", async () => {
    const d = montar();
    teclear("Parque");
    await esperar(ESPERA_SUGERENCIAS_MS);
    teclear("Parque Central");
    await esperar(ESPERA_SUGERENCIAS_MS);
    const [viejo, nuevo] = d.nube.de("search");
    await act(async () => nuevo!.responder(cuerpo({ resultados: [lugar] })));
    await act(async () => viejo!.responder(cuerpo({ resultados: [{ ...lugar, name: "Viejo" }] })));
    expect(screen.getAllByRole("option").map((o) => o.querySelector("strong")?.textContent)).toEqual([
      "Parque Central",
    ]);
  });

  const sinRed: ResultadoPeticion = { ok: false, clase: "sin_red", motivo: "sin red" };
  it.each([
    ["no places", cuerpo({ resultados: [] }), "No encontramos esa dirección."],
    ["an answer without its list", cuerpo({ error: "x" }), "No pudimos buscar la dirección en este momento."],
    ["a failed request", sinRed, "No pudimos buscar la dirección en este momento."],
  ])("tells the owner when a submitted search finds %s, and the map stays usable", async (_caso, r, texto) => {
    const d = montar();
    teclear("Calle falsa");
    fireEvent.click(screen.getByRole("button", { name: "Buscar" }));
    expect(d.nube.de("search")).toHaveLength(1);
    await act(async () => d.nube.de("search")[0]!.responder(r));
    expect(avisos()).toContain(texto);
    fireEvent.keyDown(mapa(), { key: "Enter" });
    expect(estado()).toBe("Punto marcado: 15, -40");
  });

  it("a press that travels 3 px marks the point; 5 px drags the view and marks nothing", () => {
    montar({ guardada: { [CLAVE_VISTA]: vistaSana } });
    const arrastrar = (dx: number) => {
      fireEvent.mouseDown(mapa(), { button: 0, clientX: 240, clientY: 130 });
      fireEvent.mouseMove(window, { clientX: 240 + dx, clientY: 130 });
      fireEvent.mouseUp(window, { clientX: 240 + dx, clientY: 130 });
    };
    const teselas = () => [...mapa().querySelectorAll("img")].map((i) => i.style.left).join();
    const antes = teselas();
    arrastrar(5);
    expect(estado()).toBe("Todavía no marcaste ningún punto.");
    expect(teselas()).not.toBe(antes);
    arrastrar(3);
    // The press's own pixel is the map's centre, whatever the drag before it moved.
    expect(estado()).toMatch(/^Punto marcado: /);
    expect(mapa().querySelector("[data-pin]")).not.toBeNull();
  });

  it("is driven by the keys on the focused map: arrows move, + and - zoom within the limits, Enter marks the centre", () => {
    montar({ guardada: { [CLAVE_VISTA]: JSON.stringify({ lat: 0, lng: 0, zoom: 18 }) } });
    const alejar = screen.getByRole("button", { name: "Alejar" });
    const acercar = screen.getByRole("button", { name: "Acercar" });
    fireEvent.keyDown(mapa(), { key: "+" });
    expect(mapa().getAttribute("data-zoom")).toBe("19");
    expect(acercar).toBeDisabled();
    fireEvent.keyDown(mapa(), { key: "=" });
    expect(mapa().getAttribute("data-zoom")).toBe("19");
    fireEvent.keyDown(mapa(), { key: "_" });
    expect(mapa().getAttribute("data-zoom")).toBe("18");
    expect(acercar).toBeEnabled();
    for (let i = 0; i < 20; i++) fireEvent.click(alejar);
    expect(mapa().getAttribute("data-zoom")).toBe("2");
    expect(alejar).toBeDisabled();
    fireEvent.keyDown(mapa(), { key: "ArrowRight" });
    fireEvent.keyDown(mapa(), { key: "ArrowUp" });
    fireEvent.keyDown(mapa(), { key: " " });
    // 80 px at zoom 2 (1,024 px for the world) is 28.125 degrees of longitude.
    expect(estado()).toMatch(/^Punto marcado: [1-9][\d.]*, 28\.125$/);
  });

  it("keeps the point, the labels and the dialog after a failed send", async () => {
    const d = montar({ enviar: () => Promise.reject(new Error("disco lleno")) });
    teclear("geo:10.5,-66.9");
    fireEvent.keyDown(busqueda(), { key: "Enter" });
    fireEvent.change(screen.getByRole("textbox", { name: "Dirección (opcional)" }), { target: { value: "Casa" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Enviar ubicación" })));
    expect(avisos()).toContain("La ubicación no salió: el cliente no recibió nada. Podés volver a intentarlo.");
    expect(d.alCerrar).not.toHaveBeenCalled();
    expect(estado()).toBe("Punto marcado: 10.5, -66.9");
    expect(screen.getByRole<HTMLInputElement>("textbox", { name: "Dirección (opcional)" }).value).toBe("Casa");
    expect(screen.getByRole("button", { name: "Enviar ubicación" })).toBeEnabled();
  });

  it("places the map on the device's position at opening and marks it only when asked", () => {
    const respuestas: ((p: GeolocationPosition) => void)[] = [];
    const geo: Geolocalizacion = { getCurrentPosition: (ok) => void respuestas.push(ok) };
    const posicion = { coords: { latitude: 9.9281234, longitude: -84.0907659 } } as GeolocationPosition;
    const d = montar({ geolocalizacion: geo });
    act(() => respuestas[0]!(posicion));
    expect(estado()).toBe("Todavía no marcaste ningún punto.");
    expect(mapa().getAttribute("data-zoom")).toBe("13");
    expect(JSON.parse(d.memoria.datos.get(CLAVE_VISTA)!)).toEqual({ lat: 9.928, lng: -84.091, zoom: 13 });

    fireEvent.click(screen.getByRole("button", { name: "Usar mi ubicación" }));
    expect(screen.getByRole("button", { name: "Buscando dónde estás…" })).toBeDisabled();
    act(() => respuestas[1]!(posicion));
    expect(estado()).toBe("Punto marcado: 9.928123, -84.090766");
    expect(mapa().getAttribute("data-zoom")).toBe("16");
  });

  const negada: Geolocalizacion = {
    getCurrentPosition: (_ok, fallo) => fallo?.({ code: 1 } as GeolocationPositionError),
  };
  it.each([
    ["no geolocation", null],
    ["a refused one", negada],
  ])("shows its failure text with %s and leaves the view as it was", (_caso, geo) => {
    montar({ geolocalizacion: geo });
    expect(avisos()).toContain("No pudimos saber dónde estás.");
    expect(mapa().getAttribute("data-zoom")).toBe("2");
  });

  it("in zone mode searches a country by its English name and takes the choice as the reference", async () => {
    const d = montar();
    fireEvent.click(screen.getByRole("button", { name: "Cambiar zona" }));
    fireEvent.change(screen.getByRole("combobox", { name: "Ciudad o país" }), { target: { value: "Francia" } });
    await esperar(ESPERA_SUGERENCIAS_MS);
    const [pedido] = d.nube.de("search");
    expect(d.nube.consulta(pedido!)).toEqual({ q: "Francia", lang: "es", tipo: "zona", alternativa: "France" });
    await act(async () =>
      pedido!.responder(cuerpo({ resultados: [{ lat: 46.6, lng: 2.2, name: "Francia", address: "Francia" }] })),
    );
    fireEvent.click(screen.getByRole("option"));
    expect(screen.getByText(/Se priorizan los lugares cercanos/)).toBeTruthy();
    expect(mapa().getAttribute("data-zoom")).toBe("13");
    expect(estado()).toBe("Todavía no marcaste ningún punto.");
    teclear("Torre");
    await esperar(ESPERA_SUGERENCIAS_MS);
    expect(d.nube.consulta(d.nube.de("search")[1]!)).toEqual({ q: "Torre", lang: "es", lat: "46.6", lng: "2.2" });
  });
});
