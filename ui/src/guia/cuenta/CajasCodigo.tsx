// Six one-digit boxes over one code text: typing fills forward, Backspace in an empty box goes back, the arrows
// move, a paste replaces the whole code, and the first box offers the system's one-time-code autofill.

import { useEffect, useRef, type ClipboardEvent, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";

import { codigoDe } from "../../nube/cuenta";
import { DIGITOS_CODIGO, teclearEnCaja } from "./estadoCuenta";

export interface PropsCajasCodigo {
  readonly codigo: string;
  readonly onCambio: (codigo: string) => void;
  readonly deshabilitadas: boolean;
}

const CAJAS = Array.from({ length: DIGITOS_CODIGO }, (_, i) => i);

export function CajasCodigo({ codigo, onCambio, deshabilitadas }: PropsCajasCodigo) {
  const { t } = useTranslation();
  const cajas = useRef<(HTMLInputElement | null)[]>([]);
  const enfocar = (i: number) => cajas.current[Math.max(0, Math.min(DIGITOS_CODIGO - 1, i))]?.focus();
  // Only on display: the owner's own moves decide the focus afterwards.
  const inicial = useRef(codigo.length);
  useEffect(() => enfocar(inicial.current), []);

  function escribir(i: number, valor: string): void {
    const previo = codigo[i] ?? "";
    let tecleado = valor.replace(/\D/g, "");
    // The box still holds its old digit next to the new one: only the new one was typed.
    if (previo !== "" && tecleado.length > 1) {
      if (tecleado.startsWith(previo)) tecleado = tecleado.slice(1);
      else if (tecleado.endsWith(previo)) tecleado = tecleado.slice(0, -1);
    }
    const nuevo = teclearEnCaja(codigo, i, tecleado);
    onCambio(nuevo);
    if (tecleado !== "") enfocar(Math.min(nuevo.length, i + tecleado.length));
  }

  function teclas(i: number, e: KeyboardEvent<HTMLInputElement>): void {
    if (e.key === "Backspace" && (codigo[i] ?? "") === "" && i > 0) {
      e.preventDefault();
      onCambio(codigo.slice(0, i - 1) + codigo.slice(i));
      enfocar(i - 1);
    } else if (e.key === "ArrowLeft") {
      e.preventDefault();
      enfocar(i - 1);
    } else if (e.key === "ArrowRight") {
      e.preventDefault();
      enfocar(i + 1);
    }
  }

  function pegar(e: ClipboardEvent<HTMLInputElement>): void {
    e.preventDefault();
    const nuevo = codigoDe(e.clipboardData.getData("text"));
    onCambio(nuevo);
    enfocar(nuevo.length);
  }

  return (
    <div className="cuenta-cajas" role="group" aria-label={t("activacion.cuenta.espera.cajas")}>
      {CAJAS.map((i) => (
        <input
          key={i}
          ref={(el) => {
            cajas.current[i] = el;
          }}
          className="cuenta-caja"
          inputMode="numeric"
          autoComplete={i === 0 ? "one-time-code" : "off"}
          aria-label={t("activacion.cuenta.espera.caja", { n: i + 1 })}
          value={codigo[i] ?? ""}
          disabled={deshabilitadas}
          onChange={(e) => escribir(i, e.currentTarget.value)}
          onKeyDown={(e) => teclas(i, e)}
          onPaste={pegar}
        />
      ))}
    </div>
  );
}
