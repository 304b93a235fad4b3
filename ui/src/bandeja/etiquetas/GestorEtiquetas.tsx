// The tag manager of the inbox: the agent's tags with their edit and delete buttons, and below them the editor,
// which creates a new tag or changes the one being edited.

import { useEffect, useRef, useState, type Ref } from "react";
import { useTranslation } from "react-i18next";

import { TOPE_NOMBRE_ETIQUETA, type Color, type EntradaCatalogo } from "../../datos/etiquetas";
import { ChipEtiqueta } from "./Chip";
import { useCatalogoEtiquetas, type PuertoCatalogo } from "./useCatalogoEtiquetas";

import "./etiquetas.css";

/** The colours the editor offers, in its order; the theme draws more for tags made elsewhere. */
export const COLORES_EDITOR: readonly Color[] = [
  "azul",
  "verde",
  "rojo",
  "amarillo",
  "violeta",
  "rosa",
  "cian",
  "naranja",
  "teal",
  "gris",
];

export function GestorEtiquetas({
  puerto,
  alCambiar,
  registrarFallo,
}: {
  readonly puerto: PuertoCatalogo;
  readonly alCambiar?: () => void;
  readonly registrarFallo: (detalle: unknown) => void;
}) {
  const { t } = useTranslation();
  const cat = useCatalogoEtiquetas({ puerto, alCambiar, registrarFallo });
  const [editando, setEditando] = useState<EntradaCatalogo | null>(null);
  const [borrando, setBorrando] = useState<string | null>(null);
  // A new editor for each tag edited and after each save, so it starts from that tag's values.
  const [vuelta, setVuelta] = useState(0);
  // A done change removes the button that was pressed; the name field takes the focus instead, so that the focus
  // stays in the dialog (Escape still closes it) and the next tag can be typed at once.
  const campo = useRef<HTMLInputElement>(null);
  const [enfoques, setEnfoques] = useState(0);
  useEffect(() => {
    if (enfoques > 0) campo.current?.focus();
  }, [enfoques]);
  const enfocarCampo = () => setEnfoques((n) => n + 1);

  const fallo = cat.error !== null || cat.rechazo !== null;
  const lista = cat.catalogo ?? [];
  return (
    <div className="gestor-tags" data-gestor-etiquetas="">
      <h3>{t("inbox.tags.titulo")}</h3>
      {cat.cargando && <p className="selector-tags-vacio">{t("inbox.tags.cargando")}</p>}
      {fallo && (
        <p className="selector-tags-error" role="alert">
          {t(cat.error === "leer" ? "inbox.tags.errorLeer" : "inbox.tags.errorGuardar", {
            detalle: t("inbox.tags.errorDetalle"),
          })}
        </p>
      )}
      {!cat.cargando && !cat.ausente && lista.length === 0 && (
        <p className="selector-tags-vacio">{t("inbox.tags.vacio")}</p>
      )}
      <ul className="gestor-tags-lista">
        {lista.map((e) =>
          borrando === e.id ? (
            <li key={e.id} className="gestor-tags-fila">
              <ChipEtiqueta nombre={e.nombre} color={e.color} />
              <span>{t("inbox.tags.confirmarBorrar")}</span>
              <button
                type="button"
                className="peligro"
                disabled={cat.guardando !== null}
                onClick={() =>
                  void cat.borrar(e.id).then((hecho) => {
                    if (!hecho) return;
                    setBorrando(null);
                    if (editando?.id === e.id) {
                      setEditando(null);
                      setVuelta((v) => v + 1);
                    }
                    enfocarCampo();
                  })
                }
              >
                {t(cat.guardando === e.id ? "inbox.tags.borrando" : "inbox.tags.eliminar")}
              </button>
              <button type="button" onClick={() => setBorrando(null)}>
                {t("comun.cancelar")}
              </button>
            </li>
          ) : (
            <li key={e.id} className="gestor-tags-fila">
              <ChipEtiqueta nombre={e.nombre} color={e.color} />
              <button
                type="button"
                aria-label={t("inbox.tags.editarUna", { nombre: e.nombre })}
                onClick={() => {
                  setEditando(e);
                  setVuelta((v) => v + 1);
                  enfocarCampo();
                }}
              >
                {t("inbox.tags.editar")}
              </button>
              <button
                type="button"
                aria-label={t("inbox.tags.borrarUna", { nombre: e.nombre })}
                onClick={() => setBorrando(e.id)}
              >
                {t("inbox.tags.eliminar")}
              </button>
            </li>
          ),
        )}
      </ul>
      <EditorEtiqueta
        key={vuelta}
        campo={campo}
        inicial={editando}
        ocupado={cat.guardando !== null}
        guardar={async (nombre, color) => {
          const hecho = editando ? await cat.editar(editando.id, nombre, color) : await cat.crear(nombre, color);
          if (hecho) {
            setEditando(null);
            setVuelta((v) => v + 1);
            enfocarCampo();
          }
        }}
        cancelar={
          editando
            ? () => {
                setEditando(null);
                setVuelta((v) => v + 1);
                enfocarCampo();
              }
            : undefined
        }
      />
    </div>
  );
}

export function EditorEtiqueta({
  campo,
  inicial,
  ocupado,
  guardar,
  cancelar,
}: {
  readonly campo?: Ref<HTMLInputElement>;
  readonly inicial: EntradaCatalogo | null;
  readonly ocupado: boolean;
  readonly guardar: (nombre: string, color: Color) => Promise<void>;
  readonly cancelar?: () => void;
}) {
  const { t } = useTranslation();
  const [nombre, setNombre] = useState(inicial?.nombre ?? "");
  const [color, setColor] = useState<Color>(inicial?.color ?? "azul");
  const [vacio, setVacio] = useState(false);

  const enviar = () => {
    if (ocupado) return;
    const limpio = nombre.trim();
    if (limpio === "") {
      setVacio(true);
      return;
    }
    void guardar(limpio, color);
  };

  return (
    <div className="gestor-tags-editor">
      <strong>{t(inicial ? "inbox.tags.editor.editarTitulo" : "inbox.tags.editor.nuevaTitulo")}</strong>
      <input
        ref={campo}
        aria-label={t("inbox.tags.editor.nombre")}
        placeholder={t("inbox.tags.editor.placeholder")}
        maxLength={TOPE_NOMBRE_ETIQUETA}
        value={nombre}
        onChange={(e) => {
          // A paste can bring more than the field takes; the name never grows past the limit.
          setNombre([...e.target.value].slice(0, TOPE_NOMBRE_ETIQUETA).join(""));
          setVacio(false);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            enviar();
          }
        }}
      />
      {vacio && (
        <p className="selector-tags-error" role="alert">
          {t("inbox.tags.editor.nombreVacio")}
        </p>
      )}
      <div className="gestor-tags-paleta" role="radiogroup" aria-label={t("inbox.tags.editor.color")}>
        {COLORES_EDITOR.map((c) => (
          <button
            key={c}
            type="button"
            role="radio"
            aria-checked={color === c}
            aria-label={t(`inbox.tags.editor.colores.${c}`)}
            title={t(`inbox.tags.editor.colores.${c}`)}
            className={"gestor-tags-color inbox-tag-" + c}
            onClick={() => setColor(c)}
          />
        ))}
      </div>
      <div className="gestor-tags-botones">
        {cancelar && (
          <button type="button" onClick={cancelar}>
            {t("comun.cancelar")}
          </button>
        )}
        <button type="button" className="primario" disabled={ocupado} onClick={enviar}>
          {t(
            ocupado ? "inbox.tags.editor.guardando" : inicial ? "inbox.tags.editor.guardar" : "inbox.tags.editor.crear",
          )}
        </button>
      </div>
    </div>
  );
}
