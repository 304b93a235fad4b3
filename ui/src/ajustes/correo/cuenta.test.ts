import { describe, expect, it } from "vitest";

import {
  campoFaltante,
  claveDesenlace,
  CODIGOS_DESENLACE,
  conPuerto,
  CUENTA_POR_DEFECTO,
  direccionValida,
  esOtraCuenta,
  type CuentaCorreo,
} from "./cuenta";
import { CUENTA_EJEMPLO } from "./prueba/cuentaEjemplo";

const BUENA = CUENTA_EJEMPLO;

describe("the address check", () => {
  it.each([
    { d: "a@b.c", vale: true },
    { d: "  a@b.c  ", vale: true },
    { d: "a@bc", vale: false },
    { d: "a@.bc", vale: false },
    { d: "a@bc.", vale: false },
    { d: "a@b..c", vale: false },
    { d: "a@b@c.d", vale: false },
    { d: "@bb.cc", vale: false },
    { d: "a b@c.d", vale: false },
    { d: "@b.c", vale: false },
  ])("$d: $vale", ({ d, vale }) => {
    expect(direccionValida(d)).toBe(vale);
  });
});

describe("the account check", () => {
  it.each<{ caso: string; cambio: Partial<CuentaCorreo>; campo: string | null }>([
    { caso: "a good account", cambio: {}, campo: null },
    { caso: "a server with a trailing space", cambio: { servidor: "mail.negocio.test " }, campo: null },
    { caso: "an e-mail address as server", cambio: { servidor: "yo@negocio.test" }, campo: "servidor" },
    { caso: "a server with a space", cambio: { servidor: "mail negocio" }, campo: "servidor" },
    { caso: "a server with a slash", cambio: { servidor: "mail/negocio" }, campo: "servidor" },
    { caso: "port 0", cambio: { puerto: 0 }, campo: "puerto" },
    { caso: "port 65536", cambio: { puerto: 65536 }, campo: "puerto" },
    { caso: "a blank user", cambio: { usuario: "  " }, campo: "usuario" },
    { caso: "a bad sender", cambio: { remitente: "avisos" }, campo: "remitente" },
    { caso: "a bad notify-to", cambio: { avisoA: "x@y" }, campo: "avisoA" },
    { caso: "the first failing field wins", cambio: { usuario: "", avisoA: "" }, campo: "usuario" },
  ])("$caso → $campo", ({ cambio, campo }) => {
    expect(campoFaltante({ ...BUENA, ...cambio })).toBe(campo);
  });
});

describe("the port shortcuts", () => {
  it.each<{ texto: string; antes: CuentaCorreo["seguridad"]; puerto: number; seguridad: string }>([
    { texto: "465", antes: "starttls", puerto: 465, seguridad: "tls" },
    { texto: "587", antes: "tls", puerto: 587, seguridad: "starttls" },
    { texto: "25", antes: "ninguna", puerto: 25, seguridad: "starttls" },
    { texto: "2525", antes: "tls", puerto: 2525, seguridad: "tls" },
    { texto: "", antes: "tls", puerto: 0, seguridad: "tls" },
    { texto: "58x", antes: "starttls", puerto: 0, seguridad: "starttls" },
  ])("typing $texto over $antes", ({ texto, antes, puerto, seguridad }) => {
    expect(conPuerto({ ...BUENA, seguridad: antes }, texto)).toMatchObject({ puerto, seguridad });
  });
});

describe("another account", () => {
  it.each<{ caso: string; tiene: boolean; cambio: Partial<CuentaCorreo>; otra: boolean }>([
    { caso: "no stored password", tiene: false, cambio: { servidor: "otro.test" }, otra: false },
    { caso: "the same account", tiene: true, cambio: { nombre: "Otro nombre" }, otra: false },
    {
      caso: "the server in capitals and spaced",
      tiene: true,
      cambio: { servidor: " MAIL.Negocio.test " },
      otra: false,
    },
    { caso: "another server", tiene: true, cambio: { servidor: "smtp.otro.test" }, otra: true },
    { caso: "another user", tiene: true, cambio: { usuario: "otra" }, otra: true },
  ])("$caso: $otra", ({ tiene, cambio, otra }) => {
    expect(esOtraCuenta(tiene, BUENA, { ...BUENA, ...cambio })).toBe(otra);
  });
});

it("outcome codes become camel-case keys", () => {
  expect(CODIGOS_DESENLACE.map(claveDesenlace)).toEqual([
    "ok",
    "falta",
    "servidorRaro",
    "dns",
    "rechazo",
    "timeout",
    "tls",
    "sinStarttls",
    "sinAuth",
    "auth",
    "sinContrasena",
    "otraCuenta",
    "remitente",
    "destinatario",
    "mensaje",
    "protocolo",
    "red",
    "sinConfigurar",
  ]);
  expect(campoFaltante(CUENTA_POR_DEFECTO)).toBe("servidor");
});
