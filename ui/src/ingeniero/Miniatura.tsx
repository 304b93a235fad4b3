// A small picture of an attachment: the image itself for image types, a file mark otherwise.

import { useEffect, useMemo } from "react";

import type { Adjunto } from "./puerto";

/** The thumbnail of an image attachment; its object URL lives only while it is shown. */
export function Miniatura({ adjunto }: { readonly adjunto: Adjunto }) {
  const url = useMemo(
    () =>
      adjunto.mime.startsWith("image/")
        ? URL.createObjectURL(new Blob([new Uint8Array(adjunto.bytes)], { type: adjunto.mime }))
        : null,
    [adjunto],
  );
  useEffect(
    () => () => {
      if (url !== null) URL.revokeObjectURL(url);
    },
    [url],
  );
  return url ? <img className="ing-miniatura" src={url} alt="" /> : <span className="ing-miniatura ing-archivo" />;
}
