-- The analytics assistant: scheduled reports, their runs and chat turns; the index its report queries use; the
-- business's country and time zone. A report's shortcut uses a GLOB class because lower, trim and instr are
-- ASCII-only and would let accented capitals and tabs through.

-- up

CREATE TABLE dulvo_orvia_skill (
  id TEXT PRIMARY KEY,
  agente_id TEXT NOT NULL REFERENCES dulvo_agentes (id) ON DELETE CASCADE,
  atajo TEXT NOT NULL CHECK (length(atajo) > 0 AND atajo NOT GLOB '*[^abcdefghijklmnopqrstuvwxyz0-9_-]*'),
  nombre TEXT NOT NULL CHECK (length(nombre) > 0),
  descripcion TEXT NOT NULL DEFAULT '',
  contenido TEXT NOT NULL CHECK (length(contenido) > 0),
  activo INTEGER NOT NULL DEFAULT 1 CHECK (activo IN (0, 1)),
  regla_rrule TEXT,
  hora_local TEXT,
  zona_iana TEXT,
  proxima_utc TEXT,
  destino_email TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(destino_email) AND json_type(destino_email) = 'array'),
  destino_whatsapp TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(destino_whatsapp) AND json_type(destino_whatsapp) = 'array'),
  ultimo_disparo TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (agente_id, atajo),
  CHECK ((regla_rrule IS NULL AND hora_local IS NULL AND zona_iana IS NULL) OR (regla_rrule IS NOT NULL AND hora_local IS NOT NULL AND zona_iana IS NOT NULL)),
  CHECK (proxima_utc IS NULL OR regla_rrule IS NOT NULL)
)

CREATE INDEX dulvo_orvia_skill_agenda ON dulvo_orvia_skill (activo, proxima_utc)

CREATE TABLE dulvo_orvia_corrida (
  id TEXT PRIMARY KEY,
  skill_id TEXT NOT NULL REFERENCES dulvo_orvia_skill (id) ON DELETE CASCADE,
  programado_para TEXT,
  corrido_en TEXT,
  estado TEXT NOT NULL CHECK (estado IN ('ok', 'fallo', 'saltado')),
  motivo TEXT,
  salida TEXT,
  entregado_a TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(entregado_a) AND json_type(entregado_a) = 'array'),
  created_at TEXT NOT NULL,
  UNIQUE (skill_id, programado_para)
)

CREATE INDEX dulvo_orvia_corrida_skill ON dulvo_orvia_corrida (skill_id, created_at)

CREATE TABLE dulvo_orvia_turno (
  id TEXT PRIMARY KEY,
  agente_id TEXT NOT NULL REFERENCES dulvo_agentes (id) ON DELETE CASCADE,
  orden INTEGER NOT NULL CHECK (orden > 0),
  rol TEXT NOT NULL CHECK (rol IN ('persona', 'orvia')),
  texto TEXT NOT NULL,
  formato TEXT NOT NULL DEFAULT 'texto' CHECK (formato IN ('texto', 'markdown', 'html')),
  skill_id TEXT REFERENCES dulvo_orvia_skill (id) ON DELETE SET NULL,
  created_at TEXT NOT NULL,
  UNIQUE (agente_id, orden)
)

CREATE INDEX dulvo_mensajes_reporte ON dulvo_mensajes (agente_id, created_at)

ALTER TABLE dulvo_cuenta ADD COLUMN pais TEXT

ALTER TABLE dulvo_cuenta ADD COLUMN zona TEXT

-- down

ALTER TABLE dulvo_cuenta DROP COLUMN zona

ALTER TABLE dulvo_cuenta DROP COLUMN pais

DROP INDEX dulvo_mensajes_reporte

DROP TABLE dulvo_orvia_turno

DROP INDEX dulvo_orvia_corrida_skill

DROP TABLE dulvo_orvia_corrida

DROP INDEX dulvo_orvia_skill_agenda

DROP TABLE dulvo_orvia_skill
