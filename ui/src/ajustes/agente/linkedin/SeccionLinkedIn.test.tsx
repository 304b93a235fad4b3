import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";

import { ErrorLinkedIn } from "../../../datos/linkedin/cliente";
import type { EstadoApi, PaginaApi } from "../../../datos/linkedin/normalizar";
import type { PuertoLinkedIn } from "../../../datos/linkedin/puerto";
import type { Publicacion } from "../../../datos/linkedin/registros";
import { crearTraducciones } from "../../../i18n/traducciones";
import { SeccionLinkedIn } from "./SeccionLinkedIn";

const pagina = (id: string, extra: Partial<PaginaApi> = {}): PaginaApi => ({
  account_id: id,
  display_name: `Página ${id}`,
  handle: null,
  state: "connected",
  mine: null,
  others: [],
  permissions: { comments: { ok: true, missing: [] }, posts: { ok: true, missing: [] } },
  comments_status: { last_check_at: null, paused_until: null, problem: null },
  last_post: null,
  ...extra,
});

const estado = (pages: PaginaApi[]): EstadoApi => ({
  network: { availability: "approved", can_connect: true, test_mode: false, review_since: null },
  api_tier: "standard",
  comments_check_minutes: 5,
  pages,
});

const MIOS = { comments_enabled: true, posts_enabled: true, posts_need_approval: true, posts_per_week: 0 };

function montar(puerto: Partial<PuertoLinkedIn>, esperar?: (ms: number) => Promise<void>) {
  const completo: PuertoLinkedIn = {
    leer: () => Promise.resolve(estado([])),
    guardar: () => Promise.resolve(),
    quitar: () => Promise.resolve(),
    publicar: () => Promise.resolve("published"),
    borradores: () => Promise.resolve([]),
    aprobar: () => Promise.resolve("published"),
    ...puerto,
  };
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <SeccionLinkedIn agenteId="a1" puerto={completo} esperar={esperar} />
    </I18nextProvider>,
  );
  return completo;
}

describe("the agent's LinkedIn pages", () => {
  it("opens a page whose posts another agent handles in comments, with the taken modes disabled", async () => {
    const guardar = vi.fn(() => Promise.resolve());
    const otros = [{ agent_id: "a2", agent_name: "Beto", comments_enabled: false, posts_enabled: true }];
    montar({ leer: () => Promise.resolve(estado([pagina("p1", { others: otros })])), guardar });
    expect(await screen.findByText("Beto atiende las publicaciones.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Vincular" }));
    expect(screen.getByRole("radio", { name: "Comentarios" })).toBeChecked();
    expect(screen.getByRole("radio", { name: "Publicaciones" })).toBeDisabled();
    expect(screen.getByRole("radio", { name: "Comentarios y publicaciones" })).toBeDisabled();
    fireEvent.click(screen.getByRole("button", { name: "Vincular" }));
    await waitFor(() =>
      expect(guardar).toHaveBeenCalledWith("a1", "p1", {
        comments_enabled: true,
        posts_enabled: false,
        posts_need_approval: true,
        posts_per_week: 0,
      }),
    );
  });

  it("shows the reading error only after four failed reads, waiting 1, 2 and 4 s between them", async () => {
    const leer = vi.fn(() => Promise.reject(new Error("sin red")));
    const esperas: number[] = [];
    montar({ leer }, (ms) => {
      esperas.push(ms);
      return Promise.resolve();
    });
    expect(await screen.findByText("No se pudieron leer las páginas de LinkedIn.")).toBeInTheDocument();
    expect(leer).toHaveBeenCalledTimes(4);
    expect(esperas).toEqual([1_000, 2_000, 4_000]);
  });

  it("lists the missing permissions in the interface language", async () => {
    const permissions = {
      comments: { ok: false, missing: ["read_comments", "reply_comments", "raro"] },
      posts: { ok: true, missing: [] },
    };
    montar({ leer: () => Promise.resolve(estado([pagina("p1", { mine: MIOS, permissions })])) });
    expect(
      await screen.findByText("Comentarios: faltan permisos (leer comentarios, responder comentarios y otro permiso)"),
    ).toBeInTheDocument();
  });

  it.each([
    [
      "an unknown status",
      () => Promise.resolve("exploded"),
      "LinkedIn contestó algo inesperado sobre la publicación.",
      true,
    ],
    [
      "too many",
      () => Promise.reject(new ErrorLinkedIn("too_many")),
      "Ya hay demasiadas publicaciones pedidas. Probá más tarde.",
      false,
    ],
    ["pending approval", () => Promise.resolve("pending_approval"), "Espera tu aprobación acá.", false],
  ])("answers a post request with %s", async (_caso, publicar, texto, bloquea) => {
    montar({ leer: () => Promise.resolve(estado([pagina("p1", { mine: MIOS })])), publicar });
    fireEvent.click(await screen.findByRole("button", { name: "Pedir una publicación" }));
    expect(await screen.findByText(texto)).toBeInTheDocument();
    expect(screen.queryByText("No se pudieron leer las páginas de LinkedIn.") !== null).toBe(bloquea);
    if (bloquea) expect(screen.getByRole("button", { name: "Desvincular" })).toBeDisabled();
  });

  it("approves a draft that waits, and marks it in doubt when the approval fails", async () => {
    const post: Publicacion = {
      id: "b1",
      account_id: "p1",
      texto: "Pan de muerto",
      tema: "",
      status: "pending_approval",
      publicar: false,
      aprobada: false,
      creado: "2026-12-17T00:00:00.000Z",
      post_id: null,
    };
    const aprobar = vi.fn(() => Promise.reject(new ErrorLinkedIn("servidor")));
    montar({
      leer: () => Promise.resolve(estado([pagina("p1", { mine: MIOS })])),
      borradores: () => Promise.resolve([post]),
      aprobar,
    });
    expect(await screen.findByText("Borrador para Página p1")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Aprobar y publicar" }));
    expect(await screen.findByText("No sabemos todavía si salió: revisalo en un momento.")).toBeInTheDocument();
    expect(aprobar).toHaveBeenCalledWith("a1", "b1");
  });

  it("asks before unlinking, and Escape keeps the page", async () => {
    const quitar = vi.fn(() => Promise.resolve());
    montar({ leer: () => Promise.resolve(estado([pagina("p1", { mine: MIOS })])), quitar });
    fireEvent.click(await screen.findByRole("button", { name: "Desvincular" }));
    const PREGUNTA = { name: "¿Dejar de atender Página p1 con este agente?" };
    fireEvent.keyDown(screen.getByRole("group", PREGUNTA), { key: "Escape" });
    expect(screen.queryByRole("group", PREGUNTA)).toBeNull();
    expect(quitar).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Desvincular" }));
    fireEvent.click(within(screen.getByRole("group", PREGUNTA)).getByRole("button", { name: "Desvincular" }));
    await waitFor(() => expect(quitar).toHaveBeenCalledWith("a1", "p1"));
  });
});
