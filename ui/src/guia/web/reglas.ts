// The web chat widget's rules as the set-up window applies them: the site address, the appearance read from the
// cloud (colours, layout, font size, balloon, icons, position), the change set a save sends, the embed snippet and
// the close guard. Pure functions: the window and its tests share them.

type Registro = Readonly<Record<string, unknown>>;
const esObjeto = (v: unknown): v is Registro => typeof v === "object" && v !== null && !Array.isArray(v);

// ---- site address

// Each host label is anchored between dots, so a long run of letters fails in linear time: no nested repetition
// can try every split of the same characters.
const SITIO_VALIDO =
  /^https?:\/\/[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+(:\d{1,5})?(\/[a-z0-9\-._~/%+]*)?$/i;

export function normalizarSitio(texto: string): string {
  const limpio = texto.trim();
  if (limpio === "") return "";
  return /^https?:\/\//i.test(limpio) ? limpio : `https://${limpio}`;
}

/** Whether the already normalized address can be stored. */
export function sitioValido(normalizado: string): boolean {
  return SITIO_VALIDO.test(normalizado);
}

// ---- colours

export const CLAVES_COLOR = [
  "header_bg",
  "header_text",
  "chat_input_text",
  "chat_bg",
  "button_bg",
  "button_text",
  "icon_bg",
  "icon_color",
  "message_bg",
  "message_text",
  "answer_bg",
  "answer_text",
  "chat_input_bg",
] as const;
export type ClaveColor = (typeof CLAVES_COLOR)[number];

export const COLORES_PREDETERMINADOS: Readonly<Record<ClaveColor, string>> = {
  header_bg: "#166994",
  header_text: "#fff",
  chat_input_text: "#000000",
  chat_bg: "#ffffff",
  button_bg: "#166994",
  button_text: "#ffffff",
  icon_bg: "#166994",
  icon_color: "#ffffff",
  message_bg: "#2D779EE0",
  message_text: "#fff",
  answer_bg: "#B8CDD9B5",
  answer_text: "#2F2E2E",
  chat_input_bg: "#ffffff",
};

const VARIABLES_TEMA: Readonly<Record<string, string>> = {
  "--color-primary": "#34A953",
  "--color-text-inverse": "#ffffff",
  "--color-nav-border": "#64748b",
  "--color-border": "#e2e8f0",
  "--color-bg-surface": "#ffffff",
  "--color-bg-app": "#f8fafc",
  "--color-text-primary": "#1e293b",
  "--color-text-secondary": "#475569",
  "--color-text-muted": "#64748b",
};

const REFERENCIA_VARIABLE = /^var\(\s*(--[\w-]+)\s*(?:,\s*([^)]*?)\s*)?\)$/;

/** The colour the widget draws for `clave`: the stored value, a theme variable's fixed value, or the default. */
export function resolverColor(clave: ClaveColor, valor: unknown): string {
  const predeterminado = COLORES_PREDETERMINADOS[clave];
  if (typeof valor !== "string" || valor.trim() === "") return predeterminado;
  const texto = valor.trim();
  const ref = REFERENCIA_VARIABLE.exec(texto);
  if (!ref) return texto;
  const fija = VARIABLES_TEMA[ref[1]!];
  if (fija) return fija;
  return ref[2] ? ref[2] : predeterminado;
}

/** The six-digit form a colour picker shows: alpha dropped, short forms expanded, anything else as it is. */
export function colorSeisDigitos(color: string): string {
  const m = /^#([0-9a-f]+)$/i.exec(color.trim());
  if (!m) return color;
  const h = m[1]!;
  if (h.length === 6) return `#${h}`;
  if (h.length === 8) return `#${h.slice(0, 6)}`;
  if (h.length === 3 || h.length === 4) {
    return `#${[...h.slice(0, 3)].map((c) => c + c).join("")}`;
  }
  return color;
}

/** Whether dark text reads on this background; only a colour that has a six-digit form can be judged light. */
export function fondoClaro(color: string): boolean {
  const m = /^#([0-9a-f]{6})$/i.exec(colorSeisDigitos(color));
  if (!m) return false;
  const n = Number.parseInt(m[1]!, 16);
  const [r, g, b] = [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  return (299 * r + 587 * g + 114 * b) / 1000 > 155;
}

export const TEXTO_SOBRE_CLARO = "#1e293b";
export const TEXTO_SOBRE_OSCURO = "#ffffff";

// ---- layout, font size, balloon, icons

export type Disposicion = 1 | 2 | 3;
export const DISPOSICIONES: readonly Disposicion[] = [1, 2, 3];

export function leerDisposicion(v: unknown): Disposicion {
  return v === 2 || v === 3 ? v : 1;
}

export const LETRA_MIN = 10;
export const LETRA_MAX = 24;
export const LETRA_PREDETERMINADA = 15;

export function acotarLetra(n: number): number {
  return Math.min(LETRA_MAX, Math.max(LETRA_MIN, Math.round(n)));
}

/** The font size drawn; the preview also takes numeric text, the stored style only numbers. */
export function leerLetra(v: unknown, aceptarTexto = false): number {
  const n = typeof v === "number" ? v : aceptarTexto && typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) ? acotarLetra(n) : LETRA_PREDETERMINADA;
}

/** A typed font size, or null when the field holds no number (which clears the edit). */
export function letraEscrita(texto: string): number | null {
  if (texto.trim() === "") return null;
  const n = Number(texto);
  return Number.isFinite(n) ? n : null;
}

export const GLOBITO_MAX = 500;

/** Code points, so that an emoji counts once whatever its length in UTF-16 units. */
export function largoGlobito(texto: string): number {
  return [...texto.trim()].length;
}

export function leerGlobito(v: unknown): string {
  return typeof v === "string" ? v : "";
}

// The address goes into the widget's markup: nothing that could end an attribute or open a tag.
const URL_IMAGEN = /^https:\/\/[^\s"'<>]+$/;

export function urlImagen(v: unknown): string | null {
  return typeof v === "string" && URL_IMAGEN.test(v) ? v : null;
}

// ---- position

export const ESQUINAS = ["bottom-right", "bottom-left", "top-right", "top-left"] as const;
export type Esquina = (typeof ESQUINAS)[number];
export type Dispositivo = "desktop" | "mobile";
export const DISPOSITIVOS: readonly Dispositivo[] = ["desktop", "mobile"];

export interface Lugar {
  readonly corner: Esquina;
  readonly x: number;
  readonly y: number;
}
export type Posicion = Readonly<Record<Dispositivo, Lugar>>;

export const DESPLAZAMIENTO_MAX = 240;
export const POSICION_PREDETERMINADA: Posicion = {
  desktop: { corner: "bottom-right", x: 20, y: 20 },
  mobile: { corner: "bottom-right", x: 16, y: 16 },
};

const esEsquina = (v: unknown): v is Esquina => typeof v === "string" && (ESQUINAS as readonly string[]).includes(v);

function desplazamiento(v: unknown, predeterminado: number): number {
  const n = typeof v === "number" ? v : typeof v === "string" && /^\s*-?\d+\s*$/.test(v) ? Number.parseInt(v, 10) : NaN;
  return Number.isInteger(n) && n >= 0 && n <= DESPLAZAMIENTO_MAX ? n : predeterminado;
}

function lugar(v: unknown, pred: Lugar): Lugar {
  if (esEsquina(v)) return { ...pred, corner: v };
  if (!esObjeto(v)) return pred;
  return {
    corner: esEsquina(v.corner) ? v.corner : pred.corner,
    x: desplazamiento(v.x, pred.x),
    y: desplazamiento(v.y, pred.y),
  };
}

/** The launcher's position from the styles: `position`, else `widget_position`, in any of its stored shapes. */
export function leerPosicion(estilos: Registro): Posicion {
  const v = estilos.position ?? estilos.widget_position;
  const P = POSICION_PREDETERMINADA;
  if (esObjeto(v) && ("desktop" in v || "mobile" in v)) {
    return { desktop: lugar(v.desktop, P.desktop), mobile: lugar(v.mobile, P.mobile) };
  }
  return { desktop: lugar(v, P.desktop), mobile: P.mobile };
}

export function mismaPosicion(a: Posicion, b: Posicion): boolean {
  return DISPOSITIVOS.every((d) => a[d].corner === b[d].corner && a[d].x === b[d].x && a[d].y === b[d].y);
}

/** Distance in pixels of the launcher from each edge of the quick view's small screen. */
export function distanciaVistaRapida(desplazamientoPx: number): number {
  return Math.min(72, Math.max(10, Math.round(desplazamientoPx * 0.35 + 10)));
}

// ---- the appearance change set

export interface AparienciaLeida {
  readonly saludo: string;
  readonly nombreAgente: string;
  readonly estilos: Registro;
}

/** The owner's edits; a member left out was not touched. */
export interface Ediciones {
  readonly colores?: Readonly<Partial<Record<ClaveColor, string>>>;
  readonly disposicion?: Disposicion;
  readonly letra?: number | null;
  readonly globito?: string;
  readonly saludo?: string;
  readonly titulo?: string;
}

export interface Cambios {
  readonly widgetStyles?: Readonly<Record<string, unknown>>;
  readonly greeting?: string;
  readonly chatName?: string;
}

/** Only what differs from what was read; an empty object when nothing does. */
export function cambiosApariencia(leida: AparienciaLeida, e: Ediciones): Cambios {
  const estilos: Record<string, unknown> = {};
  for (const [clave, valor] of Object.entries(e.colores ?? {})) {
    if (valor !== undefined && valor !== leida.estilos[clave]) estilos[clave] = valor;
  }
  if (e.disposicion !== undefined && e.disposicion !== leerDisposicion(leida.estilos.layout)) {
    estilos.layout = e.disposicion;
  }
  if (e.letra !== undefined && e.letra !== null) {
    const letra = acotarLetra(e.letra);
    if (letra !== leida.estilos.font_size) estilos.font_size = letra;
  }
  if (e.globito !== undefined && e.globito.trim() !== leerGlobito(leida.estilos.tooltip_message).trim()) {
    estilos.tooltip_message = e.globito.trim();
  }
  const nombreLeido = typeof leida.estilos.chat_name === "string" ? leida.estilos.chat_name : "";
  return {
    ...(Object.keys(estilos).length > 0 && { widgetStyles: estilos }),
    ...(e.saludo !== undefined && e.saludo !== leida.saludo && { greeting: e.saludo }),
    ...(e.titulo !== undefined && e.titulo !== nombreLeido && { chatName: e.titulo }),
  };
}

export const hayCambios = (c: Cambios): boolean => Object.keys(c).length > 0;

// ---- the embed snippet

function escaparAtributo(texto: string): string {
  return texto.replace(/[&"'<>]/g, (c) => `&#${c.charCodeAt(0)};`);
}

/** The cloud's snippet, or the two lines built from the configuration id. */
export function snippetDe(snippet: string, configurationId: string, bandeja: string): string {
  if (snippet.trim() !== "") return snippet;
  return [
    `<div id="trelvo-chat" data-agent="${escaparAtributo(configurationId)}"></div>`,
    `<script defer src="${escaparAtributo(bandeja)}/static/trelvo-widget.js"></script>`,
  ].join("\n");
}

// ---- tabs and the close guard

export const PESTANAS = ["colores", "contenido", "posicion", "codigo"] as const;
export type Pestana = (typeof PESTANAS)[number];

/** The tabs with unsaved changes, in the order they are shown. */
export function pestanasSucias(sucias: Readonly<Partial<Record<Pestana, boolean>>>): Pestana[] {
  return PESTANAS.filter((p) => sucias[p] === true);
}

export function atajoCopiar(agente: string): "Cmd" | "Ctrl" {
  return /Mac/i.test(agente) && !/Windows/i.test(agente) ? "Cmd" : "Ctrl";
}
