// The settings dialog's check mark, drawn like the kit's icons.
import { ICON_STYLE, type IconProps } from '../../kit/icons';

export const CheckGlyph = ({ className, style }: IconProps) => (
  <svg viewBox="0 0 24 24" aria-hidden="true" focusable="false" className={className} style={style} {...ICON_STYLE}>
    <path d="M20 6 9 17l-5-5" />
  </svg>
);
