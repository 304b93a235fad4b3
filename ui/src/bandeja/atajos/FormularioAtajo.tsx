// The form of one shortcut inside the management dialog: name, command, text and one optional image.

import { useEffect, useMemo, useRef, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";

import type { Atajo } from "../../datos/atajos";
import { rechazoImagenElegida, type FormaAtajo, type TextoClave } from "./guardado";

export interface EstadoForma extends FormaAtajo {
  /** The stored shortcut being edited, null for a new one. */
  readonly guardado: Atajo | null;
}

export function formaNueva(): EstadoForma {
  return { id: null, atajo: "", cuerpo: "", nombre: "", imagenNueva: null, quitarImagen: false, guardado: null };
}

export function formaDe(a: Atajo): EstadoForma {
  return { ...formaNueva(), id: a.id, atajo: a.atajo, cuerpo: a.cuerpo, nombre: a.nombre ?? "", guardado: a };
}

/** A form has changes when an image was picked or removed, or a field differs from what is stored. */
export function tieneCambios(f: EstadoForma): boolean {
  const g = f.guardado;
  return (
    f.imagenNueva !== null ||
    f.quitarImagen ||
    f.atajo !== (g?.atajo ?? "") ||
    f.cuerpo !== (g?.cuerpo ?? "") ||
    f.nombre !== (g?.nombre ?? "")
  );
}

export const ACEPTA_IMAGEN = "image/jpeg,image/png,image/webp";

export function FormularioAtajo({
  forma,
  aviso,
  ocupado,
  alCambiar,
  alAvisar,
  alGuardar,
  alCancelar,
}: {
  readonly forma: EstadoForma;
  readonly aviso: TextoClave | null;
  readonly ocupado: boolean;
  readonly alCambiar: (f: EstadoForma) => void;
  readonly alAvisar: (a: TextoClave | null) => void;
  readonly alGuardar: () => void;
  readonly alCancelar: () => void;
}) {
  const { t } = useTranslation();
  const nombre = useRef<HTMLInputElement>(null);
  const elegir = useRef<HTMLInputElement>(null);
  useEffect(() => nombre.current?.focus(), []);

  const vistaPrevia = useMemo(
    () =>
      forma.imagenNueva
        ? URL.createObjectURL(
            new Blob([forma.imagenNueva.bytes as Uint8Array<ArrayBuffer>], { type: forma.imagenNueva.mime }),
          )
        : null,
    [forma.imagenNueva],
  );
  useEffect(
    () => () => {
      if (vistaPrevia !== null) URL.revokeObjectURL(vistaPrevia);
    },
    [vistaPrevia],
  );

  const conImagenGuardada = forma.guardado?.imagenPath != null && !forma.quitarImagen;
  const muestraImagen = forma.imagenNueva !== null || conImagenGuardada;

  const tomar = async (archivo: File | undefined) => {
    if (!archivo) return;
    const rechazo = rechazoImagenElegida(archivo);
    if (rechazo) {
      alAvisar(rechazo);
      return;
    }
    const bytes = new Uint8Array(await archivo.arrayBuffer());
    alAvisar(null);
    alCambiar({ ...forma, imagenNueva: { mime: archivo.type, bytes, archivo: archivo.name }, quitarImagen: false });
  };

  const teclasMensaje = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey) && !e.nativeEvent.isComposing) {
      e.preventDefault();
      alGuardar();
    }
  };

  return (
    <form
      className="atajos-forma"
      onSubmit={(e) => {
        e.preventDefault();
        alGuardar();
      }}
    >
      <label>
        {t("inbox.atajos.dialogo.nombre")}
        <input
          ref={nombre}
          value={forma.nombre}
          placeholder={t("inbox.atajos.dialogo.nombreEjemplo")}
          onChange={(e) => alCambiar({ ...forma, nombre: e.target.value })}
        />
      </label>
      <label>
        {t("inbox.atajos.dialogo.atajo")}
        <span className="atajos-comando">
          <span aria-hidden="true">/</span>
          <input
            value={forma.atajo}
            placeholder={t("inbox.atajos.dialogo.atajoEjemplo")}
            onChange={(e) => alCambiar({ ...forma, atajo: e.target.value })}
          />
        </span>
      </label>
      <label>
        {t("inbox.atajos.dialogo.mensaje")}
        <textarea
          rows={4}
          value={forma.cuerpo}
          placeholder={t("inbox.atajos.dialogo.mensajeEjemplo")}
          onChange={(e) => alCambiar({ ...forma, cuerpo: e.target.value })}
          onKeyDown={teclasMensaje}
        />
      </label>
      <div className="atajos-imagen">
        {muestraImagen && (
          <div className="atajos-imagen-actual">
            {vistaPrevia && <img src={vistaPrevia} alt="" />}
            <span>
              {forma.imagenNueva
                ? t("inbox.atajos.imagen.adjuntaNueva", { archivo: forma.imagenNueva.archivo })
                : t("inbox.atajos.imagen.adjuntaGuardada")}
            </span>
            <button
              type="button"
              aria-label={t("inbox.atajos.imagen.quitar")}
              onClick={() =>
                alCambiar(forma.imagenNueva ? { ...forma, imagenNueva: null } : { ...forma, quitarImagen: true })
              }
            >
              ×
            </button>
          </div>
        )}
        <button type="button" onClick={() => elegir.current?.click()}>
          {t(muestraImagen ? "inbox.atajos.imagen.cambiar" : "inbox.atajos.imagen.agregar")}
        </button>
        <input
          ref={elegir}
          type="file"
          hidden
          data-imagen-atajo-archivo=""
          accept={ACEPTA_IMAGEN}
          onChange={(e) => {
            void tomar(e.target.files?.[0]);
            e.target.value = "";
          }}
        />
      </div>
      {aviso && (
        <p className="dialogo-error" role="alert">
          {t(aviso.clave, aviso.valores)}
        </p>
      )}
      <div className="dialogo-botones">
        <button type="button" onClick={alCancelar}>
          {t("inbox.atajos.dialogo.cancelar")}
        </button>
        <button type="submit" className="primario" disabled={ocupado}>
          {t("inbox.atajos.dialogo.guardar")}
        </button>
      </div>
    </form>
  );
}
