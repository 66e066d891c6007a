import { PageHeader } from "../../app/dialogs";
import { useTranslate } from "../../i18n/translate";

// Screen chunk, loaded on first use. Its content arrives with its own screen work.
export default function Screenshots() {
  const t = useTranslate();
  return (
    <div data-screen="Screenshots">
      <PageHeader title={t("screenshots.title")} />
    </div>
  );
}
