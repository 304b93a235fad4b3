// The rich-text dialog of a customer journey. The owner formats the journey here; the form keeps its plain text,
// which is what the agent reads, and the document beside it to reopen it formatted.

import { Placeholder } from "@tiptap/extensions";
import { EditorContent, useEditor, useEditorState, type JSONContent } from "@tiptap/react";
import StarterKit from "@tiptap/starter-kit";
import { useEffect, useRef } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";

import { Dialogo } from "../../../marco/Dialogo";
import { textoPlano, type DocumentoRico } from "./textoPlano";

const E = "admin.agente.journey.editor.";

export interface PropsEditorJourney {
  readonly titulo: string;
  readonly inicial: DocumentoRico;
  /** The edited document and its plain text. */
  readonly alAplicar: (doc: DocumentoRico, texto: string) => void;
  /** Apply pressed without an edit. */
  readonly alAplicarSinCambios: () => void;
  readonly alCancelar: () => void;
}

export function EditorJourney({ titulo, inicial, alAplicar, alAplicarSinCambios, alCancelar }: PropsEditorJourney) {
  const { t } = useTranslation();
  const editado = useRef(false);
  const editor = useEditor({
    // Only what the journey needs: level-2 headings, bold, italic, the two lists, hard breaks, links, undo.
    extensions: [
      StarterKit.configure({
        heading: { levels: [2] },
        link: { openOnClick: false },
        blockquote: false,
        code: false,
        codeBlock: false,
        horizontalRule: false,
        strike: false,
        underline: false,
      }),
      Placeholder.configure({ placeholder: t(E + "marcador") }),
    ],
    content: inicial as unknown as JSONContent,
    onUpdate: () => {
      editado.current = true;
    },
  });
  const estado = useEditorState({
    editor,
    selector: ({ editor: e }) => ({
      titulo: e.isActive("heading", { level: 2 }),
      negrita: e.isActive("bold"),
      cursiva: e.isActive("italic"),
      vinetas: e.isActive("bulletList"),
      numerada: e.isActive("orderedList"),
      deshacer: e.can().undo(),
      rehacer: e.can().redo(),
    }),
  });

  useEffect(() => {
    editor.commands.focus("start");
  }, [editor]);

  function aplicar() {
    if (!editado.current) {
      alAplicarSinCambios();
      return;
    }
    const doc = editor.getJSON() as DocumentoRico;
    alAplicar(doc, textoPlano(doc));
  }

  const cadena = () => editor.chain().focus();
  const botones = [
    { clave: "titulo", activo: estado.titulo, hacer: () => cadena().toggleHeading({ level: 2 }).run() },
    { clave: "negrita", activo: estado.negrita, hacer: () => cadena().toggleBold().run() },
    { clave: "cursiva", activo: estado.cursiva, hacer: () => cadena().toggleItalic().run() },
    { clave: "vinetas", activo: estado.vinetas, hacer: () => cadena().toggleBulletList().run() },
    { clave: "numerada", activo: estado.numerada, hacer: () => cadena().toggleOrderedList().run() },
  ] as const;

  return createPortal(
    <Dialogo titulo={titulo} anidado cierraConFondo={false} alCerrar={alCancelar} className="editor-journey">
      <button type="button" className="editor-journey-cerrar" aria-label={t(E + "cerrar")} onClick={alCancelar}>
        ✕
      </button>
      <p className="agente-ayuda">{t(E + "ayuda")}</p>
      {/* A press on the bar leaves the focus in the text: moved to the button and handed back a frame later, the
          caret would come back to the old selection after keys typed in between. */}
      <div
        role="toolbar"
        aria-label={titulo}
        className="editor-journey-barra"
        onMouseDown={(e) => {
          if (e.target !== e.currentTarget) e.preventDefault();
        }}
      >
        {botones.map((b) => (
          <button key={b.clave} type="button" aria-pressed={b.activo} onClick={b.hacer}>
            {t(E + b.clave)}
          </button>
        ))}
        <button type="button" disabled={!estado.deshacer} onClick={() => cadena().undo().run()}>
          {t(E + "deshacer")}
        </button>
        <button type="button" disabled={!estado.rehacer} onClick={() => cadena().redo().run()}>
          {t(E + "rehacer")}
        </button>
      </div>
      <EditorContent editor={editor} className="editor-journey-area" />
      <div className="dialogo-botones">
        <button type="button" onClick={alCancelar}>
          {t("admin.agente.journey.cancelar")}
        </button>
        <button type="button" onClick={aplicar}>
          {t(E + "aplicar")}
        </button>
      </div>
    </Dialogo>,
    document.body,
  );
}
