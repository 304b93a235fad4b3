// The few tables and columns that the start-up sweeps read, for tests that run without the real schema.

export const TABLAS_BARRIDO = [
  "CREATE TABLE dulvo_mensajes (id TEXT PRIMARY KEY, media_path TEXT)",
  "CREATE TABLE dulvo_inbox (id TEXT PRIMARY KEY, media_path TEXT)",
  "CREATE TABLE dulvo_contactos (id TEXT PRIMARY KEY, foto_path TEXT)",
  "CREATE TABLE dulvo_atajos (id TEXT PRIMARY KEY, imagen_path TEXT)",
  "CREATE TABLE dulvo_agente_archivos (id TEXT PRIMARY KEY, local_path TEXT NOT NULL)",
  "CREATE TABLE dulvo_documentos (id TEXT PRIMARY KEY, local_path TEXT NOT NULL, pending_delete INTEGER NOT NULL DEFAULT 0)",
  "CREATE TABLE dulvo_documento_chunks (id TEXT PRIMARY KEY, documento_id TEXT NOT NULL)",
] as const;
