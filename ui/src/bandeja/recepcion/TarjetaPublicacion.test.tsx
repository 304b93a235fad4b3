import { fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it } from "vitest";

import { crearTraducciones } from "../../i18n/traducciones";
import { TarjetaPublicacion } from "./TarjetaPublicacion";

function montar(canal: string, registro: unknown, cargando = false) {
  return render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <TarjetaPublicacion canal={canal} registro={registro} cargando={cargando} />
    </I18nextProvider>,
  );
}

describe("the commented-post card", () => {
  it.each([
    {
      caso: "a Facebook comment without a post id",
      canal: "facebook_comment",
      registro: { facebook_post_content: { text: "x" } },
      texto: "Este comentario no dice de cuál publicación de Facebook salió, así que no se puede mostrar.",
    },
    {
      caso: "an Instagram comment without the post",
      canal: "instagram_comment",
      registro: { instagram_post_id: "9" },
      texto: "No se pudo traer la publicación de Instagram. El comentario se sigue pudiendo leer y contestar.",
    },
  ])("$caso says why there is no post", ({ canal, registro, texto }) => {
    montar(canal, registro);
    expect(screen.getByRole("status").textContent).toBe(texto);
  });

  it("shows nothing for another channel and waits for the thread", () => {
    const { container, unmount } = montar("whatsapp", {});
    expect(container.textContent).toBe("");
    unmount();
    montar("facebook_comment", {}, true);
    expect(screen.getByText("Trayendo la publicación…")).toBeTruthy();
  });

  it("fills the gaps of a bare post and hides a video that fails to load", () => {
    const { container } = montar("linkedin_comment", {
      linkedin_post_id: "urn:1",
      linkedin_post_content: { timestamp: "2026-03-02T14:05:33Z", url: "https://cdn.example/clip.mp4?x=1" },
    });
    const tarjeta = screen.getByRole("article", { name: "Publicación de LinkedIn" });
    expect(tarjeta.querySelector(".tarjeta-publicacion-inicial")?.textContent).toBe("L");
    expect(screen.getByText("Sin nombre de quien publicó")).toBeTruthy();
    expect(screen.getByText("2026-03-02 14:05 · LinkedIn")).toBeTruthy();
    expect(screen.getByText("Esta publicación no lleva texto.")).toBeTruthy();
    const video = container.querySelector("video")!;
    expect(video.getAttribute("preload")).toBe("metadata");
    fireEvent.error(video);
    expect(container.querySelector("video, img")).toBeNull();
  });

  it("shows the author's initial, the plain date text and a lazy image", () => {
    const { container } = montar("facebook_comment", {
      facebook_post_id: "1",
      facebook_post_content: {
        text: "Promo",
        author: { username: "ñandú" },
        timestamp: "ayer",
        url: "https://x/f.jpg",
      },
    });
    expect(container.querySelector(".tarjeta-publicacion-inicial")?.textContent).toBe("Ñ");
    expect(screen.getByText("ayer · Facebook")).toBeTruthy();
    expect(container.querySelector("img")?.getAttribute("loading")).toBe("lazy");
  });
});
