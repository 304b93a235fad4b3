// A small picture of an attachment: the image itself for image types, a file mark otherwise.

import { useUrlDeObjeto } from "../marco/urlDeObjeto";
import type { Adjunto } from "./puerto";

/** The thumbnail of an image attachment; its object URL lives only while it is shown. */
export function Miniatura({ adjunto }: { readonly adjunto: Adjunto }) {
  const url = useUrlDeObjeto(adjunto.mime.startsWith("image/") ? adjunto : null);
  return url ? <img className="ing-miniatura" src={url} alt="" /> : <span className="ing-miniatura ing-archivo" />;
}
