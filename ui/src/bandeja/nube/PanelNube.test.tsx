// The cloud panel over a migrated store and the real sender: what the owner sees of a reply whose outcome is proven,
// unknown or refused, and which installation states end the "checking" line.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useEffect, useState, type RefObject } from "react";
import { I18nextProvider } from "react-i18next";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { crearBase } from "../../datos/base";
import { MIGRACIONES } from "../../datos/migraciones";
import { migrar } from "../../datos/migrar";
import { NucleoFalso } from "../../datos/prueba/nucleoFalso";
import { crearTraducciones } from "../../i18n/traducciones";
import type { Atajo, PuertoAtajos } from "../../datos/atajos";
import type { ConversacionNube, MensajeNube } from "../../nube/clienteBandeja";
import { MemoriaEntregas } from "../../nube/entregas";
import { ReaccionesComentarios } from "../../nube/reaccionesComentario";
import type { LecturaReacciones } from "../../nube/reaccionesNube";
import { crearEnvios, type Envios } from "../../nube/envios";
import { RespondedorEquipo, type RespuestaEnvio } from "../../nube/enviosResponder";
import type { EstadoSeguidor, HiloSeguidor } from "../../nube/seguidorNube";
import { ListaNube } from "./ListaNube";
import type { ComentarioTikTok } from "../../nube/tiktokComentarios";
import type { ControlPanel } from "../lista/PanelConversaciones";
import { CitasTikTok } from "./citasTikTok";
import { PanelNube, type CitaTikTok } from "./PanelNube";
import type { ModeloNube } from "./usePanelNube";

const INST = "inst-1";
const i18n = crearTraducciones("es");
const fila = (extra: Partial<ConversacionNube> = {}): ConversacionNube => ({
  id: "c1",
  name: "Ana",
  channel: "web",
  automatic: false,
  ...extra,
});

let envios: Envios;
let contestar: (llave: string) => Promise<RespuestaEnvio>;
let pedidos: string[];
let comentariosPedidos: (string | undefined)[];

beforeEach(async () => {
  const nucleo = await NucleoFalso.crear();
  const base = crearBase(nucleo.invocar);
  await migrar(base, MIGRACIONES);
  envios = crearEnvios({ base: () => Promise.resolve(base), almacen: null });
  pedidos = [];
  comentariosPedidos = [];
});

const enviado = (llave: string): Promise<RespuestaEnvio> =>
  Promise.resolve({
    error: false,
    data: { id: "m-1" },
    message: "",
    envio: { client_message_id: llave, estado_envio: "enviado", reintento_permitido: false },
  });
const noEnviado = (llave: string): Promise<RespuestaEnvio> =>
  Promise.resolve({
    error: true,
    data: null,
    message: "no_enviado",
    envio: { client_message_id: llave, estado_envio: "no_enviado", reintento_permitido: true },
  });
const sinRespuesta = (): Promise<RespuestaEnvio> => Promise.reject(new Error("conexión cortada"));
const sinSesion = (): Promise<RespuestaEnvio> => Promise.resolve({ error: true, data: null, message: "sin_sesion" });

interface PropsPrueba {
  readonly c: ConversacionNube;
  readonly tiktok?: CitaTikTok;
  readonly mensajes?: readonly MensajeNube[];
  readonly atajos?: PuertoAtajos;
  readonly panel?: RefObject<ControlPanel | null>;
}

function Panel({ c, tiktok, mensajes = [], atajos, panel }: PropsPrueba) {
  const [, setVersion] = useState(0);
  const [respondedor] = useState(
    () =>
      new RespondedorEquipo({
        envios,
        enviar: (_i, _c, texto, o) => {
          pedidos.push(texto);
          comentariosPedidos.push(o.comentarioId);
          return contestar(o.llave);
        },
        alCambiar: () => setVersion((v) => v + 1),
      }),
  );
  useEffect(() => {
    void envios.cargar().then(() => setVersion((v) => v + 1));
  }, []);
  return (
    <PanelNube
      institucion={INST}
      fila={c}
      hilo={{ tipo: "listo", mensajes }}
      envios={envios}
      respondedor={respondedor}
      alReintentar={() => undefined}
      alEnviado={() => undefined}
      tiktok={tiktok ?? null}
      atajos={atajos ?? null}
      {...(panel ? { panel } : {})}
    />
  );
}

const montar = (c = fila()) =>
  render(
    <I18nextProvider i18n={i18n}>
      <Panel c={c} />
    </I18nextProvider>,
  );
const caja = () => screen.getByRole<HTMLTextAreaElement>("textbox", { name: "Mensaje" });
const boton = () => screen.getByRole<HTMLButtonElement>("button", { name: "Enviar (Enter)" });
async function escribirYEnviar(texto: string) {
  fireEvent.change(caja(), { target: { value: texto } });
  await waitFor(() => expect(boton().disabled).toBe(false));
  await act(async () => {
    fireEvent.click(boton());
    await Promise.resolve();
  });
}

describe("cloud panel composer", () => {
  it("a send whose outcome is unknown shows the pending bubble and blocks the same text, not another", async () => {
    contestar = sinRespuesta;
    montar();
    await escribirYEnviar("Hola Ana");
    await screen.findByText("Sin confirmar");
    expect(caja().value).toBe("");
    expect(screen.getByText("Hola Ana")).toBeTruthy();

    fireEvent.change(caja(), { target: { value: "Hola Ana" } });
    expect(boton().disabled).toBe(true);
    fireEvent.keyDown(caja(), { key: "Enter" });
    fireEvent.change(caja(), { target: { value: "Otra cosa" } });
    expect(boton().disabled).toBe(false);
    expect(pedidos).toEqual(["Hola Ana"]);
  });

  it("a proven 'not sent' lets the same text go again, and a proven send leaves no bubble", async () => {
    contestar = noEnviado;
    montar();
    await escribirYEnviar("Precio?");
    await screen.findByText("No enviado");
    contestar = enviado;
    await escribirYEnviar("Precio?");
    await waitFor(() => expect(screen.queryByText("No enviado")).toBeNull());
    expect(pedidos).toEqual(["Precio?", "Precio?"]);
    expect(envios.intenciones(INST, "c1")).toEqual([]);
  });

  it("a send refused before any request gives the text back with its reason", async () => {
    contestar = sinSesion;
    montar();
    await escribirYEnviar("Buen día");
    await screen.findByRole("alert");
    expect(caja().value).toBe("Buen día");
    expect(screen.queryByText("Sin confirmar")).toBeNull();
    expect(envios.intenciones(INST, "c1")).toEqual([]);
  });

  it("a TikTok conversation needs a chosen comment, counts code points and stops at the limit", async () => {
    contestar = enviado;
    montar(fila({ channel: "tiktok_comment" }));
    fireEvent.change(caja(), { target: { value: "🙂🙂" } });
    expect(screen.getByText("2 de 1200")).toBeTruthy();
    expect(boton().disabled).toBe(true);
    fireEvent.change(caja(), { target: { value: "a".repeat(1_201) } });
    expect(caja().value).toHaveLength(1_200);
  });
});

// Two listed comments of one conversation: the first a person may answer, the second is already answered.
const comentario = (extra: Partial<ComentarioTikTok>): ComentarioTikTok => ({
  id: "cm-1",
  seq: 1,
  network: "tiktok",
  account_id: "acc-1",
  conversation_id: "c1",
  comment_id: "tt-1",
  text: "¿Hacen envíos?",
  commented_at: "2026-01-01T00:00:00Z",
  status: "pending",
  closed_reason: null,
  control_version: 1,
  can_reply: true,
  reply: { status: null, reply_id: null, updated_at: null, author: null },
  thread: { control_version: 1, holder: "agent", can_reply_as_person: true },
  page_name: "Negocio",
  parent_id: null,
  thread_id: null,
  post_id: null,
  post_text: null,
  author_id: null,
  author_name: null,
  ...extra,
});

describe("cloud panel header", () => {
  it("offers archiving once a change of the list, after the panel opened, makes the archive state known", async () => {
    // As the merged list does: a new control at each change of its state, each answering from its own state.
    const oyentes = new Set<() => void>();
    const control = (archivada: boolean | null): ControlPanel => ({
      buscar: () => undefined,
      selectNewConversation: () => undefined,
      aplicarNovedad: () => undefined,
      archivar: () => undefined,
      abierta: () => undefined,
      refrescar: () => undefined,
      estaArchivada: () => Promise.resolve(archivada),
      suscribirCambios: (oyente) => {
        oyentes.add(oyente);
        return () => oyentes.delete(oyente);
      },
    });
    const panel: { current: ControlPanel | null } = { current: control(null) };
    render(
      <I18nextProvider i18n={i18n}>
        <Panel c={fila()} panel={panel} />
      </I18nextProvider>,
    );
    await waitFor(() => expect(oyentes.size).toBe(1));
    await act(async () => await Promise.resolve());
    expect(screen.queryByRole("button", { name: "Archivar" })).toBeNull();

    panel.current = control(false);
    act(() => oyentes.forEach((o) => o()));
    expect(await screen.findByRole("button", { name: "Archivar" })).toBeTruthy();
  });
});

describe("cloud panel TikTok replies", () => {
  let listados: ComentarioTikTok[];
  const citas = () => new CitasTikTok({ comentario: (r) => listados.find((c) => c.id === r) ?? null });
  const hilo: MensajeNube[] = [
    { _id: "cm-1", role: "user", content: "¿Hacen envíos?" },
    { _id: "cm-2", role: "user", content: "Gracias" },
  ];
  beforeEach(() => {
    listados = [
      comentario({}),
      comentario({ id: "cm-2", seq: 2, text: "Gracias", status: "answered", can_reply: false }),
    ];
  });

  const abrir = () => {
    let dibujar = () => undefined as void;
    const tiktok = new CitasTikTok({
      comentario: (r) => listados.find((c) => c.id === r) ?? null,
      alCambiar: () => dibujar(),
    });
    const arbol = () => (
      <I18nextProvider i18n={i18n}>
        <Panel c={fila({ channel: "tiktok_comment" })} tiktok={tiktok} mensajes={hilo} />
      </I18nextProvider>
    );
    const vista = render(arbol());
    dibujar = () => vista.rerender(arbol());
    return tiktok;
  };
  const responderA = () => screen.getAllByRole("button", { name: "Responder" });

  it("offers 'Responder' only on comments a person may answer, and the reply names the chosen one", async () => {
    contestar = enviado;
    const tiktok = abrir();
    expect(responderA()).toHaveLength(1);
    expect(boton().disabled).toBe(true);
    fireEvent.click(responderA()[0]!);
    await waitFor(() => expect(tiktok.elegido("c1")).toEqual({ id: "cm-1", texto: "¿Hacen envíos?" }));
    expect(screen.getAllByText("¿Hacen envíos?")).toHaveLength(2);
    await escribirYEnviar("Sí, a todo el país");
    await waitFor(() => expect(tiktok.elegido("c1")).toBeNull());
    expect(comentariosPedidos).toEqual(["cm-1"]);
    expect(caja().value).toBe("");
  });

  it("a reply refused as stale is not sent and its text is back in the composer", async () => {
    contestar = (llave) =>
      Promise.resolve({
        error: true,
        data: null,
        message: "stale_version",
        contenidoNoEnviado: true,
        envio: { client_message_id: llave, estado_envio: "no_enviado", reintento_permitido: false },
      });
    abrir();
    fireEvent.click(responderA()[0]!);
    await escribirYEnviar("Sí, a todo el país");
    await screen.findByRole("alert");
    expect(caja().value).toBe("Sí, a todo el país");
    expect(screen.queryByText("Sin confirmar")).toBeNull();
    expect(envios.intenciones(INST, "c1")).toEqual([]);
  });

  // An uncertain send to comment cm-1, settled from the comment as listed.
  const enDuda = async (reserva?: boolean) => {
    const i = {
      llave: "k-1",
      conversacionId: "c1",
      contenido: "Sí, a todo el país",
      estado: "sin_confirmar" as const,
      reintentoPermitido: false,
      comentarioId: "cm-1",
    };
    await envios.cargar();
    await envios.registrar(INST, i);
    await envios.anotar(INST, i, "sin_confirmar", reserva);
  };
  const enviadoPor = (author: "human" | "agent") =>
    comentario({
      status: "answered",
      can_reply: false,
      reply: { status: "sent", reply_id: "r-1", updated_at: null, author },
    });

  it("says at once that another text cannot go to a comment whose reply is still in doubt", async () => {
    await enDuda();
    abrir();
    fireEvent.click(responderA()[0]!);
    fireEvent.change(caja(), { target: { value: "Mejor te escribo por privado" } });
    expect(await screen.findByRole("alert")).toBeTruthy();
    expect(boton().disabled).toBe(true);
    expect(pedidos).toEqual([]);
  });

  it.each([
    ["a person's sent reply proves it", false, enviadoPor("human"), [], null, false],
    ["the agent's sent reply proves ours did not go", false, enviadoPor("agent"), ["no_enviado"], null, true],
    [
      "a pending reservation answerable again goes back",
      true,
      comentario({}),
      ["no_enviado"],
      "Sí, a todo el país",
      false,
    ],
    [
      "without a reservation an answerable comment proves nothing",
      false,
      comentario({}),
      ["sin_confirmar"],
      null,
      false,
    ],
    [
      "a reservation still held pending proves nothing",
      true,
      comentario({ reply: { status: "pending", reply_id: null, updated_at: null } }),
      ["sin_confirmar"],
      null,
      false,
    ],
  ] as const)("settles a send in doubt: %s", async (_caso, reserva, listado, estados, devuelto, agenteAntes) => {
    await enDuda(reserva);
    listados = [listado];
    expect(await citas().asentar(envios, INST, "c1")).toEqual({ devuelto, agenteAntes });
    expect(envios.intenciones(INST, "c1").map((i) => i.estado)).toEqual(estados);
  });

  it("an open conversation gives back a send that did not go, and says when the agent answered first", async () => {
    await enDuda(true);
    abrir();
    await waitFor(() => expect(caja().value).toBe("Sí, a todo el país"));
    await screen.findByText("No enviado");

    listados = [enviadoPor("agent")];
    await enDuda();
    fireEvent.change(caja(), { target: { value: "" } });
    await screen.findByRole("alert");
    expect(envios.intenciones(INST, "c1").map((i) => i.estado)).toEqual(["no_enviado"]);
  });

  it("drops the choice once the comment is no longer answerable", () => {
    const c = citas();
    c.citar("c1", "cm-1");
    expect(c.elegido("c1")).not.toBeNull();
    expect(c.elegido("otra")).toBeNull();
    listados = [comentario({ status: "closed", closed_reason: "gone", can_reply: false })];
    expect(c.elegido("c1")).toBeNull();
    c.citar("c1", "cm-2");
    expect(c.elegido("c1")).toBeNull();
  });
});

describe("cloud panel composer shortcuts and emojis", () => {
  const saludo: Atajo = {
    id: "1",
    atajo: "saludo",
    cuerpo: "¡Buen día! ¿En qué te ayudo?",
    nombre: "Saludo",
    imagenPath: null,
    imagenMime: null,
    imagenSha256: null,
  };
  const atajos: PuertoAtajos = {
    listar: () => Promise.resolve([saludo]),
    guardar: () => Promise.resolve(),
    borrar: () => Promise.resolve(),
    guardarImagen: () => Promise.resolve(),
    quitarImagen: () => Promise.resolve(),
    leerImagen: () => Promise.resolve(null),
  };
  const escribir = (valor: string, cursor = valor.length) => {
    fireEvent.change(caja(), { target: { value: valor } });
    caja().setSelectionRange(cursor, cursor);
    fireEvent.select(caja());
  };
  // The picker draws every emoji: a plain selector finds its first one far sooner than a query by role.
  const elegirEmoji = async (): Promise<string> => {
    await waitFor(() => expect(document.querySelector(".emoji-cuerpo .emoji-boton")).not.toBeNull());
    const b = document.querySelector(".emoji-cuerpo .emoji-boton")!;
    fireEvent.click(b);
    return b.getAttribute("aria-label")!;
  };

  it("Enter takes the highlighted '/' shortcut instead of sending; the next Enter sends the text", async () => {
    contestar = enviado;
    render(
      <I18nextProvider i18n={i18n}>
        <Panel c={fila()} atajos={atajos} />
      </I18nextProvider>,
    );
    await waitFor(() => expect(caja().disabled).toBe(false));
    escribir("Hola /sal");
    await screen.findByRole("option", { name: /Saludo/ });
    fireEvent.keyDown(caja(), { key: "Enter" });
    expect(caja().value).toBe("Hola ¡Buen día! ¿En qué te ayudo?");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(pedidos).toEqual([]);
    await waitFor(() => expect(boton().disabled).toBe(false));
    await act(async () => {
      fireEvent.keyDown(caja(), { key: "Enter" });
      await Promise.resolve();
    });
    await waitFor(() => expect(pedidos).toEqual(["Hola ¡Buen día! ¿En qué te ayudo?"]));
  });

  it("puts an emoji at the caret, and a TikTok box never grows past its limit", async () => {
    const { unmount } = render(
      <I18nextProvider i18n={i18n}>
        <Panel c={fila()} />
      </I18nextProvider>,
    );
    await waitFor(() => expect(caja().disabled).toBe(false));
    escribir("Gracias por venir", 7);
    fireEvent.click(screen.getByRole("button", { name: i18n.t("inbox.stickers.abrir") }));
    const emoji = await elegirEmoji();
    expect(caja().value).toBe(`Gracias${emoji} por venir`);
    unmount();

    render(
      <I18nextProvider i18n={i18n}>
        <Panel c={fila({ channel: "tiktok_comment" })} />
      </I18nextProvider>,
    );
    await waitFor(() => expect(caja().disabled).toBe(false));
    escribir("a".repeat(1_199), 0);
    fireEvent.click(screen.getByRole("button", { name: i18n.t("inbox.stickers.abrir") }));
    const primero = await elegirEmoji();
    const segundo = await elegirEmoji();
    expect([...caja().value].length).toBe(1_200);
    expect(caja().value.startsWith(primero + segundo + "a")).toBe(true);
  });
});

describe("cloud panel delivery marks", () => {
  it("moves a Facebook reply's mark up with the live events and never back", () => {
    const memoria = new MemoriaEntregas(INST);
    const c = fila({ channel: "facebook" });
    const respuesta: MensajeNube = {
      _id: "m1",
      role: "human",
      content: "Listo",
      metadata: { meta_message_id: "mid.1" },
    };
    const dibujar = () => (
      <I18nextProvider i18n={i18n}>
        <PanelNube
          institucion={INST}
          fila={c}
          hilo={{ tipo: "listo", mensajes: [respuesta] }}
          envios={envios}
          respondedor={new RespondedorEquipo({ envios, enviar: sinRespuesta })}
          alReintentar={() => undefined}
          alEnviado={() => undefined}
          entregas={memoria}
        />
      </I18nextProvider>
    );
    const { rerender } = render(dibujar());
    const marca = () => document.querySelector('[data-mensaje="m1"] .nube-entrega')?.getAttribute("data-marca");
    expect(marca()).toBe("sent");
    for (const [estado, esperada] of [
      ["delivered", "delivered"],
      ["sent", "delivered"],
      ["read", "read"],
    ] as const) {
      memoria.anotar({ institution_id: INST, conversation_id: "c1", message_id: "m1", delivery_status: estado });
      rerender(dibujar());
      expect(marca()).toBe(esperada);
    }
  });
});

describe("cloud panel post card and media", () => {
  const dibujar = (c: ConversacionNube, hilo: HiloSeguidor) =>
    render(
      <I18nextProvider i18n={i18n}>
        <PanelNube
          institucion={INST}
          fila={c}
          hilo={hilo}
          envios={envios}
          respondedor={new RespondedorEquipo({ envios, enviar: sinRespuesta })}
          alReintentar={() => undefined}
          alEnviado={() => undefined}
        />
      </I18nextProvider>,
    );
  const comentario: MensajeNube = { _id: "u1", role: "user", content: "¿Sigue en promo?" };

  it.each([
    {
      caso: "a Facebook comment whose record lacks the post id",
      c: fila({ channel: "facebook_comment", facebook_post_content: { text: "Promo" } }),
      hilo: { tipo: "listo", mensajes: [comentario] } as const,
      tarjeta: "Este comentario no dice de cuál publicación de Facebook salió, así que no se puede mostrar.",
    },
    {
      caso: "an Instagram comment whose post could not be brought",
      c: fila({ channel: "instagram_comment", instagram_post_id: "ig-9" }),
      hilo: { tipo: "listo", mensajes: [comentario] } as const,
      tarjeta: "No se pudo traer la publicación de Instagram. El comentario se sigue pudiendo leer y contestar.",
    },
    {
      caso: "a comment thread still loading",
      c: fila({ channel: "linkedin_comment", linkedin_post_id: "urn:1", linkedin_post_content: { text: "Hola" } }),
      hilo: { tipo: "leyendo" } as const,
      tarjeta: "Trayendo la publicación…",
    },
    {
      caso: "a web chat",
      c: fila({ channel: "web", facebook_post_id: "1" }),
      hilo: { tipo: "listo", mensajes: [comentario] } as const,
      tarjeta: null,
    },
  ])("$caso heads the thread with the card it can show", ({ c, hilo, tarjeta }) => {
    const { container } = dibujar(c, hilo);
    const cabeza = container.querySelector(".nube-hilo")!.firstElementChild!;
    const nota = screen.queryByText(i18n.t("inbox.cm.afuera.autorComentario"));
    if (tarjeta === null) {
      expect(container.querySelector(".tarjeta-publicacion")).toBeNull();
      expect(nota).toBeNull();
    } else {
      expect(cabeza.classList.contains("tarjeta-publicacion")).toBe(true);
      expect(cabeza.textContent).toBe(tarjeta);
      expect(nota).not.toBeNull();
    }
  });

  it("hides a post video the page may not play, and keeps the comments", () => {
    const { container } = dibujar(
      fila({
        channel: "facebook_comment",
        facebook_post_id: "p1",
        facebook_post_content: { text: "Nuevo local", url: "https://video.fbcdn.net/v/clip.mp4?oh=1" },
      }),
      { tipo: "listo", mensajes: [comentario] },
    );
    const tarjeta = screen.getByRole("article", { name: "Publicación de Facebook" });
    // The window's media policy refuses other hosts: the player reports an error, as a dead link does.
    fireEvent.error(tarjeta.querySelector("video")!);
    expect(tarjeta.querySelector("video, img")).toBeNull();
    expect(tarjeta.textContent).toContain("Nuevo local");
    expect(container.querySelector('[data-mensaje="u1"]')?.textContent).toContain("¿Sigue en promo?");
  });

  it("shows images from their address and fetches the other media, saying when one cannot be brought", async () => {
    const respuestas = new Map<string, () => Promise<Response>>([
      ["https://cdn.ejemplo.com/nota.ogg", () => Promise.resolve(new Response(new Uint8Array([1, 2, 3])))],
      ["https://cdn.ejemplo.com/lista.pdf", () => Promise.resolve(new Response("no", { status: 404 }))],
      ["https://otro.ejemplo.com/clip.mp4", () => Promise.reject(new TypeError("refused by the page's policy"))],
    ]);
    const pedidas: string[] = [];
    let soltarAudio = () => undefined as void;
    const audioRetenido = new Promise<void>((r) => (soltarAudio = r));
    vi.stubGlobal("fetch", async (url: string) => {
      pedidas.push(url);
      if (url.endsWith(".ogg")) await audioRetenido;
      return respuestas.get(url)!();
    });
    vi.stubGlobal(
      "URL",
      class extends URL {
        static override createObjectURL = () => "blob:nube";
        static override revokeObjectURL = () => undefined;
      },
    );
    try {
      const mensajes: MensajeNube[] = [
        { _id: "img", role: "user", type: "image", url: "https://scontent.fbcdn.net/foto.jpg" },
        { _id: "http", role: "user", type: "image", url: "http://cdn.ejemplo.com/foto.jpg", content: "sin foto" },
        { _id: "voz", role: "user", type: "voice", media_url: "https://cdn.ejemplo.com/nota.ogg" },
        { _id: "doc", role: "user", type: "document", url: "https://cdn.ejemplo.com/lista.pdf" },
        { _id: "vid", role: "user", type: "video", url: "https://otro.ejemplo.com/clip.mp4" },
      ];
      const { container } = dibujar(fila({ channel: "instagram" }), { tipo: "listo", mensajes });
      const burbuja = (id: string) => container.querySelector(`[data-mensaje="${id}"]`)!;
      expect(burbuja("img").querySelector("img")?.getAttribute("src")).toBe("https://scontent.fbcdn.net/foto.jpg");
      expect(burbuja("http").querySelector("img, [role=alert], [role=status]")).toBeNull();
      expect(burbuja("voz").textContent).toContain("Cargando la imagen…");
      const fallo = async (id: string) => {
        await waitFor(() => expect(burbuja(id).querySelector("[role=alert]")).not.toBeNull());
        const aviso = burbuja(id).querySelector("[role=alert]")!;
        expect(aviso.textContent).toBe("No se pudo traer este archivo.");
        return aviso.getAttribute("data-fallo");
      };
      expect(await fallo("doc")).toBe("ausente");
      expect(await fallo("vid")).toBe("ilegible");
      soltarAudio();
      await waitFor(() => expect(burbuja("voz").querySelector(".hilo-audio")).not.toBeNull());
      expect(pedidas.sort()).toEqual([...respuestas.keys()].sort());
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("cloud panel comment likes", () => {
  it("likes a Facebook comment, waits for Facebook to show it, and shows a reaction set in Facebook as a label", async () => {
    let lectura: LecturaReacciones = {
      leidas: true,
      observado_en: 100,
      reacciones: {
        fc1: { total: 3, pagina: null, conteo: { LOVE: 1, HAHA: 2 } },
        fc2: { total: 1, pagina: "LOVE", conteo: { LOVE: 1 } },
      },
      errores: {},
    };
    const pedidos: [string, boolean][] = [];
    const reacciones = new ReaccionesComentarios({
      leer: async () => lectura,
      meGusta: async (_i, _c, comentario, quiere) => {
        pedidos.push([comentario, quiere]);
        return {
          ok: true,
          reacciones: { total: 3, pagina: null, conteo: { LOVE: 1, HAHA: 2 } },
          observado_en: 150,
          confirmado_en: 200,
        };
      },
      alCambiar: () => oyentes.forEach((f) => f()),
    });
    const oyentes = new Set<() => void>();
    const mensajes: MensajeNube[] = [
      { _id: "u1", role: "user", content: "¿Precio?", facebook_comment_id: "fc1" },
      { _id: "u2", role: "user", content: "Lindo", facebook_comment_id: "fc2" },
    ];
    function ConMeGusta() {
      const [, set] = useState(0);
      useEffect(() => {
        const f = () => set((v) => v + 1);
        oyentes.add(f);
        return () => void oyentes.delete(f);
      }, []);
      return (
        <PanelNube
          institucion={INST}
          fila={fila({ channel: "facebook_comment" })}
          hilo={{ tipo: "listo", mensajes }}
          envios={envios}
          respondedor={new RespondedorEquipo({ envios, enviar: sinRespuesta })}
          alReintentar={() => undefined}
          alEnviado={() => undefined}
          reacciones={reacciones}
        />
      );
    }
    render(
      <I18nextProvider i18n={i18n}>
        <ConMeGusta />
      </I18nextProvider>,
    );
    const primero = () => document.querySelector<HTMLElement>('[data-comentario="fc1"]')!;
    await waitFor(() => expect(primero().textContent).toContain("😆❤️ 3"));
    expect(document.querySelector('[data-comentario="fc2"]')!.textContent).toContain(
      "Reacción de la página puesta en Facebook: Me encanta",
    );
    expect(document.querySelector('[data-comentario="fc2"] button')).toBeNull();

    // Confirmed, but the summary does not show the like yet: "sincronizando", and a click only reads again.
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Me gusta" }));
      await Promise.resolve();
    });
    await waitFor(() => expect(primero().textContent).toContain("Facebook todavía no lo muestra"));
    lectura = {
      ...lectura,
      observado_en: 300,
      reacciones: { fc1: { total: 4, pagina: "LIKE", conteo: { LIKE: 1, LOVE: 1, HAHA: 2 } } },
    };
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Consultar Facebook" }));
      await Promise.resolve();
    });
    await waitFor(() =>
      expect(screen.getByRole("button", { name: "Me gusta" }).getAttribute("aria-pressed")).toBe("true"),
    );
    expect(primero().textContent).not.toContain("Facebook todavía no lo muestra");
    expect(pedidos).toEqual([["fc1", true]]);
  });
});

const seguidor = (e: Partial<EstadoSeguidor>): EstadoSeguidor => ({
  lista: { tipo: "listo", filas: [] },
  abierta: null,
  hilo: { tipo: "nada" },
  enVivo: true,
  avisoArchivo: null,
  ...e,
});

describe("cloud panel list", () => {
  it.each<[string, ModeloNube, string]>([
    ["while checking", { instalacion: { tipo: "comprobando" }, nube: null }, "Comprobando la instalación…"],
    ["without provision", { instalacion: { tipo: "sin" }, nube: null }, "Todavía no conectaste Instagram"],
    [
      "after the time limit",
      { instalacion: { tipo: "error", detalle: "tiempo" }, nube: null },
      "No se pudo comprobar si tenés canales de redes y web conectados: la consulta no respondió a tiempo",
    ],
    [
      "without the live stream",
      { instalacion: { tipo: "con", institucion: INST }, nube: seguidor({ enVivo: false }) },
      "Sin conexión en vivo",
    ],
    [
      "with an empty list",
      { instalacion: { tipo: "con", institucion: INST }, nube: seguidor({}) },
      "Todavía no hay conversaciones de redes",
    ],
  ])("tells its state %s", (_, modelo, texto) => {
    render(
      <I18nextProvider i18n={i18n}>
        <ListaNube modelo={modelo} seleccionada={null} alSeleccionar={() => undefined} alRefrescar={() => undefined} />
      </I18nextProvider>,
    );
    expect(screen.getByText(new RegExp(texto))).toBeTruthy();
  });

  it("marks waiting, human and unseen rows; an unknown TikTok control is not called human", () => {
    const filas = [
      fila({ id: "a", automatic: false, awaiting_human_reply: true, seen: false }),
      fila({ id: "b", name: "", channel: "pruebas", automatic: true }),
      fila({ id: "t", channel: "tiktok_comment", automatic: false }),
    ];
    const elegidas: string[] = [];
    render(
      <I18nextProvider i18n={i18n}>
        <ListaNube
          modelo={{
            instalacion: { tipo: "con", institucion: INST },
            nube: seguidor({ lista: { tipo: "listo", filas } }),
          }}
          seleccionada="a"
          alSeleccionar={(c) => elegidas.push(c.id)}
          alRefrescar={() => undefined}
        />
      </I18nextProvider>,
    );
    const fa = document.querySelector<HTMLElement>('[data-conversacion="a"]')!;
    expect(fa.textContent).toContain("en espera");
    expect(fa.textContent).toContain("Humano");
    expect(fa.querySelector(".nube-no-vista")).not.toBeNull();
    const fb = document.querySelector<HTMLElement>('[data-conversacion="b"]')!;
    expect(fb.textContent).toMatch(/^PPruebas/);
    expect(document.querySelector('[data-conversacion="t"]')!.textContent).not.toContain("Humano");
    expect(screen.getByRole("img", { name: "Bandeja local disponible" })).toBeTruthy();
    fireEvent.click(fb);
    expect(elegidas).toEqual(["b"]);
  });
});
