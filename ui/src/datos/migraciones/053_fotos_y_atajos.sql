-- Contacts get a sealed profile photo and the time their description last changed; shortcuts get a display name
-- and an image. Each file's path, type and digest are all null or all set.

-- up

ALTER TABLE dulvo_contactos ADD COLUMN foto_path TEXT CHECK (foto_path IS NULL OR length(trim(foto_path, char(9, 10, 11, 12, 13, 32))) > 0)

ALTER TABLE dulvo_contactos ADD COLUMN foto_mime TEXT CHECK (foto_mime IS NULL OR foto_mime IN ('image/jpeg', 'image/png', 'image/webp'))

ALTER TABLE dulvo_contactos ADD COLUMN foto_sha256 TEXT CHECK ((foto_sha256 IS NULL OR (length(foto_sha256) = 64 AND foto_sha256 NOT GLOB '*[^0-9a-f]*')) AND (foto_path IS NULL) = (foto_mime IS NULL) AND (foto_path IS NULL) = (foto_sha256 IS NULL))

ALTER TABLE dulvo_contactos ADD COLUMN description_updated_at TEXT

ALTER TABLE dulvo_atajos ADD COLUMN nombre TEXT CHECK (nombre IS NULL OR length(trim(nombre, char(9, 10, 11, 12, 13, 32))) > 0)

ALTER TABLE dulvo_atajos ADD COLUMN imagen_path TEXT CHECK (imagen_path IS NULL OR length(trim(imagen_path, char(9, 10, 11, 12, 13, 32))) > 0)

ALTER TABLE dulvo_atajos ADD COLUMN imagen_mime TEXT CHECK (imagen_mime IS NULL OR imagen_mime IN ('image/jpeg', 'image/png', 'image/webp'))

ALTER TABLE dulvo_atajos ADD COLUMN imagen_sha256 TEXT CHECK ((imagen_sha256 IS NULL OR (length(imagen_sha256) = 64 AND imagen_sha256 NOT GLOB '*[^0-9a-f]*')) AND (imagen_path IS NULL) = (imagen_mime IS NULL) AND (imagen_path IS NULL) = (imagen_sha256 IS NULL))

-- down

ALTER TABLE dulvo_atajos DROP COLUMN imagen_sha256

ALTER TABLE dulvo_atajos DROP COLUMN imagen_mime

ALTER TABLE dulvo_atajos DROP COLUMN imagen_path

ALTER TABLE dulvo_atajos DROP COLUMN nombre

ALTER TABLE dulvo_contactos DROP COLUMN description_updated_at

ALTER TABLE dulvo_contactos DROP COLUMN foto_sha256

ALTER TABLE dulvo_contactos DROP COLUMN foto_mime

ALTER TABLE dulvo_contactos DROP COLUMN foto_path
