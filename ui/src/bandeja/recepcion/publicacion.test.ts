import { describe, expect, it } from "vitest";

import { esVideo, fechaPublicacion, leerPublicacion } from "./publicacion";

describe("the commented post of a cloud record", () => {
  it.each([
    { caso: "another channel", canal: "whatsapp", registro: { facebook_post_id: "1" }, lectura: null },
    {
      caso: "a Facebook comment without a post id",
      canal: "facebook_comment",
      registro: {},
      lectura: { red: "Facebook", falta: "sinId" },
    },
    {
      caso: "a blank post id",
      canal: "instagram_comment",
      registro: { instagram_post_id: "  ", instagram_post_content: { text: "x" } },
      lectura: { red: "Instagram", falta: "sinId" },
    },
    {
      caso: "a post id without content",
      canal: "linkedin_comment",
      registro: { linkedin_post_id: "urn:1", linkedin_post_content: "texto suelto" },
      lectura: { red: "LinkedIn", falta: "sinPublicacion" },
    },
    {
      caso: "a record that is not an object",
      canal: "facebook_comment",
      registro: "roto",
      lectura: { red: "Facebook", falta: "sinId" },
    },
    {
      caso: "a full post, trimmed, with the plural timestamp as fallback",
      canal: "facebook_comment",
      registro: {
        facebook_post_id: " 99 ",
        facebook_post_content: {
          text: "  Nueva colección ",
          author: { username: " tienda " },
          timestamps: "2026-03-02T14:05:00Z",
          url: "https://cdn.example/v.mp4",
          post_url: "",
        },
      },
      lectura: {
        red: "Facebook",
        id: "99",
        publicacion: {
          texto: "Nueva colección",
          autor: "tienda",
          cuando: "2026-03-02T14:05:00Z",
          medio: "https://cdn.example/v.mp4",
          enlace: null,
        },
      },
    },
    {
      caso: "fields of the wrong kind",
      canal: "instagram_comment",
      registro: { instagram_post_id: "7", instagram_post_content: { text: 5, author: "ana", timestamp: null } },
      lectura: {
        red: "Instagram",
        id: "7",
        publicacion: { texto: null, autor: null, cuando: null, medio: null, enlace: null },
      },
    },
  ])("$caso", ({ canal, registro, lectura }) => {
    expect(leerPublicacion(canal, registro)).toEqual(lectura);
  });

  it.each([
    { cuando: "2026-03-02T14:05:33.000Z", texto: "2026-03-02 14:05" },
    { cuando: "hace 2 horas", texto: "hace 2 horas" },
    { cuando: "2026-03-02", texto: "2026-03-02" },
    { cuando: null, texto: null },
  ])("dates $cuando as $texto", ({ cuando, texto }) => {
    expect(fechaPublicacion(cuando)).toBe(texto);
  });

  it.each([
    { url: "https://x/a.MP4?firma=1", video: true },
    { url: "https://x/a.webm#t=3", video: true },
    { url: "https://x/a.jpg?f=.mp4", video: false },
    { url: "https://x/mp4", video: false },
  ])("$url is a video: $video", ({ url, video }) => {
    expect(esVideo(url)).toBe(video);
  });
});
