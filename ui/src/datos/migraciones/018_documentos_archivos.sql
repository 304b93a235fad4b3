-- Documents' content digest (one copy of a content per agent) and the mark of a pending deletion.

-- up

ALTER TABLE dulvo_documentos ADD COLUMN content_sha256 TEXT CHECK (content_sha256 IS NULL OR (typeof(content_sha256) = 'text' AND length(content_sha256) = 64 AND length(CAST(content_sha256 AS BLOB)) = 64 AND content_sha256 NOT GLOB '*[^0-9a-f]*'))

ALTER TABLE dulvo_documentos ADD COLUMN pending_delete INTEGER NOT NULL DEFAULT 0 CHECK (pending_delete IN (0, 1))

CREATE UNIQUE INDEX dulvo_documentos_contenido ON dulvo_documentos (agente_id, content_sha256)

-- down

DROP INDEX dulvo_documentos_contenido

ALTER TABLE dulvo_documentos DROP COLUMN pending_delete

ALTER TABLE dulvo_documentos DROP COLUMN content_sha256
