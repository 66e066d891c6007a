import ReactMarkdown, { type Components } from "react-markdown";
import rehypeRaw from "rehype-raw";
import rehypeSanitize from "rehype-sanitize";
import remarkGfm from "remark-gfm";
import { markdownSchema, rehypeEmbedFilter } from "./sanitize";

const components: Components = {
  // links leave the launcher and get no handle on our page
  a: ({ node: _n, ...props }) => <a {...props} target="_blank" rel="noopener noreferrer" />,
  img: ({ node: _n, src, alt, ...props }) => (src ? <img {...props} src={src} alt={alt ?? ""} /> : null),
  table: ({ node: _n, ...props }) => <div className="md-table"><table {...props} /></div>,
};

export default function Markdown({ source }: { source: string }) {
  return (
    <div className="md-body selectable" data-testid="markdown">
      <ReactMarkdown
        remarkPlugins={[remarkGfm]}
        rehypePlugins={[rehypeRaw, [rehypeSanitize, markdownSchema], rehypeEmbedFilter]}
        components={components}
      >
        {source ?? ""}
      </ReactMarkdown>
    </div>
  );
}
