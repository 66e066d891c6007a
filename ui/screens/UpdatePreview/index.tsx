import { PageHeader } from "../../app/dialogs";
import { useTranslate } from "../../i18n/translate";

// Screen chunk, loaded on first use. Its content arrives with its own screen work.
export default function UpdatePreview() {
  const t = useTranslate();
  return (
    <div data-screen="UpdatePreview">
      <PageHeader title={t("updatePreview.title")} />
    </div>
  );
}
