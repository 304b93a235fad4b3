// Small pieces that the inbox's SQL shares. Statements are built from constant fragments only; every value travels
// as a `?` parameter.

import type { ValorSql } from "./base";

/** "?,?,?" for an IN list of `n` values; never called with 0 (an empty list is a condition that is never true). */
export function marcadores(n: number): string {
  return new Array<string>(n).fill("?").join(",");
}

/** A LIKE pattern that finds `texto` anywhere, its backslashes, percent signs and underscores taken literally. */
export function patronContiene(texto: string): string {
  return "%" + texto.replace(/[\\%_]/g, (c) => "\\" + c) + "%";
}

/** The store's 0/1 flags, read as booleans. */
export function esVerdad(valor: ValorSql | undefined): boolean {
  return valor === 1 || valor === "1";
}

export function textoONulo(valor: ValorSql | undefined): string | null {
  return typeof valor === "string" ? valor : valor === null || valor === undefined ? null : String(valor);
}

export function numeroONulo(valor: ValorSql | undefined): number | null {
  if (typeof valor === "number") return Number.isFinite(valor) ? valor : null;
  if (typeof valor === "string" && valor.trim() !== "") {
    const n = Number(valor);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

/** Trims the ids, drops empty ones and repeats, keeping the first order. */
export function idsUnicos(ids: readonly string[]): string[] {
  return [...new Set(ids.map((id) => id.trim()).filter((id) => id !== ""))];
}

/** Unicode NFD, combining marks removed, lowercase: how the inbox compares words. */
export function normalizar(texto: string): string {
  return texto.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
}
