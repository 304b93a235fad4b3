import { describe, expect, it } from "vitest";

import { puntoDeTexto } from "./coordenadas";

describe("a point from typed text", () => {
  it.each([
    { caso: "two numbers with a comma", texto: " 9.93,-84.08 ", punto: { lat: 9.93, lng: -84.08 } },
    { caso: "a semicolon", texto: "9.93; -84.08", punto: { lat: 9.93, lng: -84.08 } },
    { caso: "white space", texto: "-34.6037  -58.3816", punto: { lat: -34.6037, lng: -58.3816 } },
    { caso: "more than 6 decimals", texto: "9.93333349,-84.0800001", punto: { lat: 9.933333, lng: -84.08 } },
    {
      caso: "a map link's q",
      texto: "https://maps.google.com/?q=9.93%2C-84.08&z=16",
      punto: { lat: 9.93, lng: -84.08 },
    },
    {
      caso: "a link with decimal commas",
      texto: "https://example.com/mapa?ll=9,93,-84,08",
      punto: { lat: 9.93, lng: -84.08 },
    },
    {
      caso: "a link's @ view",
      texto: "https://www.google.com/maps/@9.9325,-84.0795,17z",
      punto: { lat: 9.9325, lng: -84.0795 },
    },
    {
      caso: "a place link's !3d and !4d",
      texto: "https://www.google.com/maps/place/X/data=!3m1!4b1!4m5!3m4!1s0x0:0x0!8m2!3d9.9326!4d-84.0776",
      punto: { lat: 9.9326, lng: -84.0776 },
    },
    {
      caso: "an OpenStreetMap marker",
      texto: "https://www.openstreetmap.org/?mlat=9.93&mlon=-84.08#map=16/9.9/-84.0",
      punto: { lat: 9.93, lng: -84.08 },
    },
    {
      caso: "an OpenStreetMap view",
      texto: "https://www.openstreetmap.org/#map=16/9.9300/-84.0800",
      punto: { lat: 9.93, lng: -84.08 },
    },
    { caso: "a geo: address", texto: "geo:9.93,-84.08?z=15", punto: { lat: 9.93, lng: -84.08 } },
    { caso: "the extreme corners", texto: "-90,180", punto: { lat: -90, lng: 180 } },
    { caso: "a latitude out of range", texto: "91,10", punto: null },
    { caso: "a longitude out of range", texto: "10,-180.5", punto: null },
    { caso: "a place name", texto: "San José", punto: null },
    { caso: "words after the numbers", texto: "9.93,-84.08 centro", punto: null },
    { caso: "decimal commas outside a link", texto: "9,93 -84,08", punto: null },
    { caso: "four integer digits", texto: "1000,10", punto: null },
  ])("reads $caso", ({ texto, punto }) => {
    expect(puntoDeTexto(texto)).toEqual(punto);
  });
});
