// The browser's own context menu appears only where it helps: over selected text under the pointer, or in a field
// the user can type into.

const TIPOS_DE_TEXTO = new Set(["text", "search", "email", "url", "tel", "password", "number"]);

export function esEditable(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement) return true;
  if (el instanceof HTMLInputElement) return TIPOS_DE_TEXTO.has(el.type.toLowerCase());
  return el instanceof HTMLElement && el.isContentEditable;
}

function seleccionBajo(doc: Document, x: number, y: number): boolean {
  const seleccion = doc.getSelection();
  if (!seleccion || seleccion.isCollapsed) return false;
  for (let i = 0; i < seleccion.rangeCount; i++) {
    for (const r of seleccion.getRangeAt(i).getClientRects()) {
      if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return true;
    }
  }
  return false;
}

export function instalarMenuContextual(ventana: Window): () => void {
  const alPedir = (e: MouseEvent): void => {
    const objetivo = e.target instanceof Element ? e.target : null;
    if (esEditable(objetivo) || seleccionBajo(ventana.document, e.clientX, e.clientY)) return;
    e.preventDefault();
  };
  ventana.addEventListener("contextmenu", alPedir);
  return () => ventana.removeEventListener("contextmenu", alPedir);
}
