import { describe, expect, it } from "vitest";

import { esEnlaceSeguro } from "./enlaceSeguro";

describe("a link the skills may store", () => {
  it.each([
    { enlace: "https://pagos.example.com/checkout?id=7#fin", seguro: true },
    { enlace: "HTTPS://Pagos.Example.com", seguro: true },
    { enlace: "https://pagos.example.com:8443/x", seguro: true },
    { enlace: "https://[2001:db8::1]/pagar", seguro: true },
    { enlace: "https://[2001:db8::1]:443/pagar", seguro: true },
    { enlace: "http://pagos.example.com", seguro: false },
    { enlace: "https://ana@pagos.example.com", seguro: false },
    { enlace: "https://ana:clave@pagos.example.com/x", seguro: false },
    { enlace: "https://pagos.example.com/a b", seguro: false },
    { enlace: " https://pagos.example.com", seguro: false },
    { enlace: "https://pagos.example.com/\u0000", seguro: false },
    { enlace: "https://pagos.example.com/\u200b", seguro: false },
    { enlace: "https://pagos.example.com:80a/", seguro: false },
    { enlace: "https://pagos.example.com:/", seguro: false },
    { enlace: "https:///ruta", seguro: false },
    { enlace: "https://pagos%2eexample.com/", seguro: false },
    { enlace: "https://pagós.example.com/", seguro: false },
    { enlace: "javascript:alert(1)//https://", seguro: false },
    { enlace: `https://a.example.com/${"x".repeat(2_048 - 22)}`, seguro: true },
    { enlace: `https://a.example.com/${"x".repeat(2_048 - 21)}`, seguro: false },
    { enlace: `https://a.example.com/${"ñ".repeat(1_020)}`, seguro: false },
  ])("$enlace: $seguro", ({ enlace, seguro }) => {
    expect(esEnlaceSeguro(enlace)).toBe(seguro);
  });

  it("holds for anything it admits: an https address with a host and no credentials", () => {
    const piezas = ["https://", "a", ".", "@", ":", "9", "/", "?", "#", "[", "]", "%40", " ", "\t", "b", "-", "_"];
    let semilla = 7;
    const azar = () => (semilla = (semilla * 1_103_515_245 + 12_345) % 2_147_483_648) / 2_147_483_648;
    for (let i = 0; i < 5_000; i++) {
      let texto = "https://";
      const n = 1 + Math.floor(azar() * 10);
      for (let j = 0; j < n; j++) texto += piezas[Math.floor(azar() * piezas.length)];
      if (!esEnlaceSeguro(texto)) continue;
      const url = new URL(texto);
      expect(url.protocol, texto).toBe("https:");
      expect(url.hostname, texto).not.toBe("");
      expect(url.username + url.password, texto).toBe("");
      expect(/\s/.test(texto), texto).toBe(false);
    }
  });
});
